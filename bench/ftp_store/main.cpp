// Benchmark of the store: a large file goes to a real FTP server on loopback, by our client
// (its callbacks pumping a Qt event loop once each, as the main window's do, with a one-second
// timer running like the speed display's) and by curl in active mode, alternately, several rounds
// each. Prints the median wall time of each, CPU seconds per GiB of each (ours from
// RUSAGE_SELF, curl from RUSAGE_CHILDREN), and as the last line "ratio: <ours/curl medians>".
//
//   bench_ftp_store [--mib 512] [--rounds 5] [--server vsftpd|pyftpdlib]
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
#include <string>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

BenchSample storeWithOurClient(const RealFtpServer& server, const QString& path, const QString& remoteName)
{
    TIdFTP ftp;
    ftp.Host = server.host();
    ftp.Username = QString::fromLatin1(RealFtpServer::kGuestUser);
    ftp.Password = QString::fromLatin1(RealFtpServer::kGuestPassword);
    QTimer speedTimer;
    speedTimer.setInterval(1000);
    QObject::connect(&speedTimer, &QTimer::timeout, [] {});

    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    ftp.Connect();
    ftp.ChangeDir(server.uploadFolder());
    speedTimer.start();
    ftp.Put(path, remoteName);
    speedTimer.stop();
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

    std::vector<double> oursWall, curlWall;
    double oursCpu = 0, curlCpu = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Who goes first changes every round, so neither always meets the other's writeback.
        const bool oursFirst = round % 2 == 1;
        for (const bool ours : {oursFirst, !oursFirst}) {
            const QString remoteName = ours ? QStringLiteral("ours.bin") : QStringLiteral("curl.bin");
            const QString stored = server->uploadDir() + QLatin1Char('/') + remoteName;
            QFile::remove(stored);
            // Start each transfer with the server's disk caught up, outside the timed part.
            ::sync();
            BenchSample sample;
            try {
                sample = ours ? storeWithOurClient(*server, path, remoteName) : storeWithCurl(*server, path, remoteName);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "our client failed: %s\n", e.what());
                return 2;
            }
            if (QFileInfo(stored).size() != size) {
                std::fprintf(stderr, "%s: the stored file has the wrong size\n", ours ? "ours" : "curl");
                return 2;
            }
            QFile::remove(stored);
            (ours ? oursWall : curlWall).push_back(sample.wallSeconds);
            (ours ? oursCpu : curlCpu) += sample.cpuSeconds;
            std::printf("round %d %-4s %7.3f s wall %6.3f s cpu  %7.1f MiB/s\n", round, ours ? "ours" : "curl",
                        sample.wallSeconds, sample.cpuSeconds, static_cast<double>(mebibytes) / sample.wallSeconds);
            std::fflush(stdout);
        }
    }

    const double gibibytes = static_cast<double>(size) * rounds / (1024.0 * 1024.0 * 1024.0);
    const double oursMedian = median(oursWall);
    const double curlMedian = median(curlWall);
    std::printf("median wall: ours %.3f s, curl %.3f s\n", oursMedian, curlMedian);
    std::printf("cpu per GiB: ours %.3f s, curl %.3f s (ours/curl %.2f)\n", oursCpu / gibibytes, curlCpu / gibibytes,
                curlCpu > 0 ? oursCpu / curlCpu : 0.0);
    std::printf("ratio: %.3f\n", oursMedian / curlMedian);
    return 0;
}
