// A whole send run in the real main window, storing one large file on a real FTP server on
// loopback with every progress update made, alternating with curl in active mode. Runs on the
// display it finds, or on an Xvfb of its own when there is none (a real X server, as a user has;
// QT_QPA_PLATFORM=offscreen measures without one), and names the platform it used. The window's
// runs go with the stored copies checked (the default) and then without ("verify=0"). Prints
// each round, the medians, CPU seconds per GiB, the program's peak resident memory during the
// runs and as its last line "ratio: <ours/curl medians>" of the checked runs (target at most
// 1.10, CPU at most 1.3 x). Each transfer stores a new file: the server's copy from the round
// before is removed first, outside the timed part, as bench_ftp_store does.
//
//   build/bench/window_send/bench_window_send [--mib 512] [--rounds 5] [--server vsftpd|pyftpdlib|proftpd]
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
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

BenchSample sendInTheWindow(ProgramWindows& windows)
{
    windows.form1.Queue.setSent(0, false);
    continueAtWarning();
    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    QTest::mouseClick(windows.form1.Button1, Qt::LeftButton);
    waitForRunEnd(windows);
    const auto end = Clock::now();
    if (!windows.form1.Queue.item(0).sent) {
        std::fprintf(stderr, "the run did not send the file\n");
        std::exit(2);
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(),
                       cpuSecondsOf(RUSAGE_SELF) - cpuBefore};
}

} // namespace

int main(int argc, char** argv)
{
    const BenchDisplay display;
    QApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions(argc, argv);
    const qint64 mebibytes = options.mebibytes;
    const int rounds = options.rounds;

    const auto server = startBenchServer(options);
    QTemporaryDir work;
    const QString path = QDir(work.path()).filePath(QStringLiteral("big.bin"));
    if (!writeLargeFile(path, mebibytes * 1024 * 1024))
        return 2;
    QDir::setCurrent(work.path());

    ProgramTransports transports;
    ProgramWindows windows(benchServices(), transports.choice());
    if (!showWindowsReadyToSend(windows, *server, {path}))
        return 2;

    std::printf("platform: %s\n", qPrintable(display.description()));
    std::printf("server: %s, file: %lld MiB, rounds: %d\n", qPrintable(server->name()),
                static_cast<long long>(mebibytes), rounds);
    std::fflush(stdout);
    resetPeakResidentMemory();
    const auto alternate = [&] {
        return runAlternating(
            rounds, [&] { return sendInTheWindow(windows); },
            [&] { return storeWithCurl(*server, path, QStringLiteral("big-curl.bin")); },
            [&] {
                for (const char* name : {"big.bin", "big-curl.bin"})
                    QFile::remove(QDir(server->uploadDir()).filePath(QString::fromLatin1(name)));
            });
    };
    const double gib = mebibytes / 1024.0;
    const auto report = [&](const char* checks, const AlternatingMedians& m) {
        std::printf("checks %s: median window: %.3f s, curl: %.3f s\n", checks, m.window, m.curl);
        std::printf("checks %s: cpu per GiB window: %.3f s, curl: %.3f s\n", checks, m.windowCpu / gib,
                    m.curlCpu / gib);
        std::printf("checks %s: ratio %.3f\n", checks, m.window / m.curl);
        std::fflush(stdout);
    };
    const AlternatingMedians checked = alternate();
    report("on", checked);
    ConnectionSettings unchecked = windows.form2.fields();
    unchecked.verify = false;
    windows.form2.setFields(unchecked);
    report("off", alternate());
    std::printf("peak resident memory during the runs: %.1f MiB\n", peakResidentMebibytes());
    std::printf("ratio: %.3f\n", checked.window / checked.curl);
    return 0;
}
