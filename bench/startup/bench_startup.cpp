// Time from the start of the program's process to its main window shown on screen.
// The parent notes the monotonic clock, starts itself as a child that builds the program's
// windows exactly as the program does, and the child reports when the main window is exposed.
// Prints each round, the median and the target.
//
//   build/bench/startup/bench_startup [rounds]      (QT_QPA_PLATFORM as you like; offscreen works)
#include "app/transport_choice.h"
#include "forms/main/program_windows.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int child(int argc, char** argv, qint64 startedAt)
{
    QApplication app(argc, argv);
    ProgramTransports transports;
    ProgramWindows windows(forms::processServices(), transports.choice());
    windows.form1.show();
    if (!QTest::qWaitForWindowExposed(&windows.form1, 10000))
        return 2;
    std::printf("%lld\n", static_cast<long long>(monotonicMicros() - startedAt));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QByteArray(argv[2]).toLongLong());

    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir workDir;   // the child's start-up directory: no settings file there
    std::vector<double> millis;
    for (int i = 0; i < rounds; ++i) {
        QProcess process;
        process.setWorkingDirectory(workDir.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 startedAt = monotonicMicros();
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), QString::number(startedAt)});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
        const double ms = process.readAllStandardOutput().trimmed().toLongLong() / 1000.0;
        millis.push_back(ms);
        std::printf("round %d: %.1f ms\n", i + 1, ms);
    }
    std::sort(millis.begin(), millis.end());
    std::printf("median start to shown main window: %.1f ms (target under 300 ms)\n",
                millis[millis.size() / 2]);
    return 0;
}
