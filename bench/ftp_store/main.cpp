// Benchmark of the store: a large file goes to a real FTP server on loopback, by our client
// (its callbacks pumping a Qt event loop once each, as the main window's do, with a one-second
// timer running like the speed display's) and by curl in active mode, alternately, several rounds
// each; ours once without and once with the stored copy checked (the checksum computed while
// sending and the server's asked for where it offers one, its size otherwise). Prints the median
// wall time of each, CPU seconds per GiB of each (ours from RUSAGE_SELF, curl from
// RUSAGE_CHILDREN), the server's time for the checked copy's checksum or size, and as the last
// line "ratio: <ours/curl medians>" (unchecked).
//
//   bench_ftp_store [--mib 512] [--rounds 5] [--server vsftpd|pyftpdlib|proftpd]
//
// vsftpd is the default: it is written in C and keeps up with both clients, so the figures
// measure the clients. Each transfer starts after sync(), and the order changes every round, so
// neither client pays for the other's disk writeback. The file lives in a temporary folder that
// is removed at the end.
#include "platform/ftp/id_ftp.h"
#include "support/bench_support.h"
#include "support/real_ftp_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

// The server's part of the last checked store: how long it took to answer the check.
double lastCheckSeconds = 0;

BenchSample storeWithOurClient(const RealFtpServer& server, const QString& path, const QString& remoteName,
                               bool checked)
{
    TIdFTP ftp;
    ftp.Options.Host = server.host();
    ftp.Options.Username = QString::fromLatin1(RealFtpServer::kGuestUser);
    ftp.Options.Password = QString::fromLatin1(RealFtpServer::kGuestPassword);
    QTimer speedTimer;
    speedTimer.setInterval(1000);
    QObject::connect(&speedTimer, &QTimer::timeout, [] {});

    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    ftp.Connect();
    ftp.ChangeDir(server.uploadFolder());
    const std::optional<ftp::ChecksumMethod> method = checked ? ftp.ChecksumMethod() : std::nullopt;
    if (method)
        ftp.Options.ChecksumWhileSending = method->algorithm;
    speedTimer.start();
    ftp.Put(path, remoteName);
    speedTimer.stop();
    if (checked) {
        const auto asked = Clock::now();
        const qint64 size = QFileInfo(path).size();
        const bool matches = method ? ftp.ServerChecksum(remoteName, *method, size).checksum == ftp.LastChecksum()
                                    : ftp.Size(remoteName) == size;
        lastCheckSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
        if (!matches)
            throw std::runtime_error("the stored copy does not match");
    }
    ftp.Disconnect();
    const auto end = Clock::now();
    return BenchSample{std::chrono::duration<double>(end - start).count(), cpuSecondsOf(RUSAGE_SELF) - cpuBefore};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions(argc, argv);
    const qint64 mebibytes = options.mebibytes;
    const int rounds = options.rounds;
    const RealFtpServer::Kind kind = options.server;
    const qint64 size = mebibytes * 1024 * 1024;

    QString whyNot;
    std::unique_ptr<RealFtpServer> server;
    try {
        server = RealFtpServer::start(kind, {}, &whyNot);
    } catch (const std::exception& e) {
        whyNot = QString::fromUtf8(e.what());
    }
    if (!server) {
        std::fprintf(stderr, "server unavailable: %s\n", qPrintable(whyNot));
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("payload.bin"));
    if (!dir.isValid() || !writeLargeFile(path, size)) {
        std::fprintf(stderr, "cannot write the %lld MiB file\n", static_cast<long long>(mebibytes));
        return 2;
    }
    std::printf("server: %s on %s; file: %lld MiB; rounds: %d\n", qPrintable(server->name()), qPrintable(server->host()),
                static_cast<long long>(mebibytes), rounds);

    enum Who { Ours, OursChecked, Curl };
    const char* const names[] = {"ours", "ours+check", "curl"};
    std::vector<double> wall[3];
    double cpu[3] = {0, 0, 0};
    std::vector<double> checkSeconds;
    for (int round = 1; round <= rounds; ++round) {
        // Who goes first changes every round, so none always meets another's writeback.
        const Who first = static_cast<Who>((round - 1) % 3);
        for (int step = 0; step < 3; ++step) {
            const Who who = static_cast<Who>((first + step) % 3);
            const bool ours = who != Curl;
            const QString remoteName = ours ? QStringLiteral("ours.bin") : QStringLiteral("curl.bin");
            const QString stored = server->uploadDir() + QLatin1Char('/') + remoteName;
            QFile::remove(stored);
            // Start each transfer with the server's disk caught up, outside the timed part.
            ::sync();
            BenchSample sample;
            try {
                sample = ours ? storeWithOurClient(*server, path, remoteName, who == OursChecked)
                              : storeWithCurl(*server, path, remoteName);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "our client failed: %s\n", e.what());
                return 2;
            }
            if (QFileInfo(stored).size() != size) {
                std::fprintf(stderr, "%s: the stored file has the wrong size\n", ours ? "ours" : "curl");
                return 2;
            }
            QFile::remove(stored);
            wall[who].push_back(sample.wallSeconds);
            cpu[who] += sample.cpuSeconds;
            if (who == OursChecked)
                checkSeconds.push_back(lastCheckSeconds);
            std::printf("round %d %-10s %7.3f s wall %6.3f s cpu  %7.1f MiB/s\n", round, names[who],
                        sample.wallSeconds, sample.cpuSeconds, static_cast<double>(mebibytes) / sample.wallSeconds);
            std::fflush(stdout);
        }
    }

    const double gibibytes = static_cast<double>(size) * rounds / (1024.0 * 1024.0 * 1024.0);
    const double oursMedian = median(wall[Ours]);
    const double checkedMedian = median(wall[OursChecked]);
    const double curlMedian = median(wall[Curl]);
    std::printf("median wall: ours %.3f s, ours with checks %.3f s, curl %.3f s\n", oursMedian, checkedMedian, curlMedian);
    std::printf("cpu per GiB: ours %.3f s, ours with checks %.3f s, curl %.3f s (ours/curl %.2f)\n", cpu[Ours] / gibibytes,
                cpu[OursChecked] / gibibytes, cpu[Curl] / gibibytes, cpu[Curl] > 0 ? cpu[Ours] / cpu[Curl] : 0.0);
    std::printf("the server's check of %lld MiB (median): %.3f s\n", static_cast<long long>(mebibytes), median(checkSeconds));
    std::printf("ratio with checks: %.3f\n", checkedMedian / curlMedian);
    std::printf("ratio: %.3f\n", oursMedian / curlMedian);
    return 0;
}
