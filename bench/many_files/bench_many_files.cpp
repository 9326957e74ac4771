// Many small files in one send run of the real main window: the files are undescribed and the
// warning is answered "continue", as a user would. Against it, curl stores the same files on one
// connection in active mode (curl -T "{a,b,...}" --ftp-port 127.0.0.1 ftp://.../dir/), alternating,
// on a real FTP server on loopback. Runs on the display it finds or on an Xvfb of its own, and
// names the platform. Prints each round, the medians, the program's peak resident memory during
// the runs and as its last line "ratio: <window/curl medians>" (target at most 1.25).
//
//   build/bench/many_files/bench_many_files [--files 2000] [--kib 8] [--rounds 3] [--server vsftpd|pyftpdlib]
#include "support/bench_support.h"
#include "support/bench_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

BenchSample sendInTheWindow(ProgramWindows& windows)
{
    for (int i = 0; i < windows.form1.Queue.count(); ++i)
        windows.form1.Queue.setSent(i, false);
    continueAtWarning();
    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    QTest::mouseClick(windows.form1.Button1, Qt::LeftButton);
    waitForRunEnd(windows);
    const auto end = Clock::now();
    for (int i = 0; i < windows.form1.Queue.count(); ++i) {
        if (!windows.form1.Queue.item(i).sent) {
            std::fprintf(stderr, "the run did not send %s\n", qPrintable(windows.form1.Queue.item(i).localPath));
            std::exit(2);
        }
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(),
                       cpuSecondsOf(RUSAGE_SELF) - cpuBefore};
}

// All files in one curl process: one connection, one PORT and STOR per file.
BenchSample storeAllWithCurl(const RealFtpServer& server, const QString& folder, const QStringList& names)
{
    const std::string files = (folder + QStringLiteral("/{") + names.join(QLatin1Char(',')) + QLatin1Char('}')).toStdString();
    const std::string url = QStringLiteral("ftp://%1%2/curl/").arg(server.host(), server.uploadFolder()).toStdString();
    const std::string credentials =
        std::string(RealFtpServer::kGuestUser) + ':' + RealFtpServer::kGuestPassword;
    return runCurl({"-sS", "--ftp-create-dirs", "-T", files, url, "--ftp-port", "127.0.0.1", "-u", credentials});
}

} // namespace

int main(int argc, char** argv)
{
    const BenchDisplay display;
    QApplication app(argc, argv);
    BenchOptions options = parseBenchOptions(argc, argv);
    int files = 2000;
    qint64 kib = 8;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--files") == 0)
            files = std::max(1, std::atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--kib") == 0)
            kib = std::max(0LL, std::atoll(argv[i + 1]));
        else if (qstrcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    const auto server = startBenchServer(options);
    QTemporaryDir work;
    const QString folder = QDir(work.path()).filePath(QStringLiteral("files"));
    QDir().mkpath(folder);
    QStringList names;
    const QByteArray bytes(static_cast<int>(kib * 1024), 'x');
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 2;
        names << name;
    }
    QDir::setCurrent(work.path());

    QStringList paths;
    for (const QString& name : names)
        paths << QDir(folder).filePath(name);
    ProgramTransports transports;
    ProgramWindows windows(forms::processServices(), transports.choice());
    if (!showWindowsReadyToSend(windows, *server, paths))
        return 2;

    std::printf("platform: %s\n", qPrintable(display.description()));
    std::printf("server: %s, files: %d of %lld KiB, rounds: %d\n", qPrintable(server->name()), files,
                static_cast<long long>(kib), rounds);
    std::fflush(stdout);
    resetPeakResidentMemory();
    const AlternatingMedians m = runAlternating(
        rounds, [&] { return sendInTheWindow(windows); }, [&] { return storeAllWithCurl(*server, folder, names); });
    std::printf("median window: %.3f s, curl: %.3f s\n", m.window, m.curl);
    std::printf("median cpu window: %.3f s, curl: %.3f s\n", m.windowCpu, m.curlCpu);
    std::printf("peak resident memory during the runs: %.1f MiB\n", peakResidentMebibytes());
    std::printf("ratio: %.3f\n", m.window / m.curl);
    return 0;
}
