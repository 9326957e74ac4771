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
#include "support/real_ftp_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpuOf(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool writeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& c : block) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

Sample storeWithOurClient(const RealFtpServer& server, const QString& path, const QString& remoteName)
{
    TIdFTP ftp;
    ftp.Host = server.host();
    ftp.Username = QString::fromLatin1(RealFtpServer::kGuestUser);
    ftp.Password = QString::fromLatin1(RealFtpServer::kGuestPassword);
    // What the main window's handlers do on every callback: run the message pump once.
    ftp.OnStatus = [](TIdFTP*, TIdStatus, const QString&) { QCoreApplication::processEvents(); };
    ftp.OnWorkBegin = [](TIdFTP*, TWorkMode, qint64) { QCoreApplication::processEvents(); };
    ftp.OnWork = [](TIdFTP*, TWorkMode, qint64) { QCoreApplication::processEvents(); };
    ftp.OnIdle = [] { QCoreApplication::processEvents(); };
    QTimer speedTimer;
    speedTimer.setInterval(1000);
    QObject::connect(&speedTimer, &QTimer::timeout, [] {});

    const double cpuBefore = cpuOf(RUSAGE_SELF);
    const auto start = Clock::now();
    ftp.Connect();
    ftp.ChangeDir(server.uploadFolder());
    speedTimer.start();
    ftp.Put(path, remoteName);
    speedTimer.stop();
    ftp.Disconnect();
    const auto end = Clock::now();
    return Sample{std::chrono::duration<double>(end - start).count(), cpuOf(RUSAGE_SELF) - cpuBefore};
}

Sample storeWithCurl(const RealFtpServer& server, const QString& path, const QString& remoteName)
{
    const std::string url = QStringLiteral("ftp://%1%2/%3").arg(server.host(), server.uploadFolder(), remoteName).toStdString();
    const std::string file = path.toStdString();
    const std::string credentials = std::string(RealFtpServer::kGuestUser) + ':' + RealFtpServer::kGuestPassword;
    std::vector<const char*> argv = {"curl", "-sS", "-T", file.c_str(), url.c_str(), "--ftp-port", "127.0.0.1",
                                     "-u", credentials.c_str(), nullptr};

    const double cpuBefore = cpuOf(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start curl\n");
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed (status %d)\n", status);
        std::exit(2);
    }
    return Sample{std::chrono::duration<double>(end - start).count(), cpuOf(RUSAGE_CHILDREN) - cpuBefore};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mebibytes = 512;
    int rounds = 5;
    RealFtpServer::Kind kind = RealFtpServer::Kind::Vsftpd;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib")
            mebibytes = std::stoll(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else if (option == "--server")
            kind = std::string(argv[i + 1]) == "pyftpdlib" ? RealFtpServer::Kind::Pyftpdlib : RealFtpServer::Kind::Vsftpd;
    }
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
            Sample sample;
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
