// How late the window's event loop runs while a send run works: a timer that should fire every
// 5 ms records how late each tick comes, and the benchmark prints the 99th percentile and the
// worst tick. Two runs in the real main window: one against a scripted server that stalls the
// store's data connection (the run waits on the network until it is stopped after a few seconds),
// one storing a 100 MiB file on a real FTP server on loopback as fast as it goes.
//
//   build/bench/window_latency/bench_window_latency [--mib 100] [--server vsftpd|pyftpdlib]
#include "support/bench_support.h"
#include "support/bench_windows.h"

#include "support/scripted_ftp_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTickMillis = 5;

// Lateness of a repeating timer's ticks on the window's thread, in milliseconds.
class LatencyProbe {
public:
    LatencyProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMillis);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double since = clock_.nsecsElapsed() / 1e6;
            clock_.start();
            lateness_.push_back(std::max(0.0, since - kTickMillis));
        });
    }

    void start()
    {
        lateness_.clear();
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }

    void print(const char* what)
    {
        std::sort(lateness_.begin(), lateness_.end());
        if (lateness_.empty()) {
            std::printf("%s: no ticks\n", what);
            return;
        }
        const double p99 = lateness_[static_cast<std::size_t>(0.99 * (lateness_.size() - 1))];
        std::printf("%s: %zu ticks, 99th percentile late by %.2f ms, worst %.2f ms\n", what, lateness_.size(), p99,
                    lateness_.back());
        std::fflush(stdout);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<double> lateness_;
};

void sendAndWait(ProgramWindows& windows, int stopAfterMillis = -1)
{
    for (int i = 0; i < windows.form1.Queue.count(); ++i)
        windows.form1.Queue.setSent(i, false);
    continueAtWarning();
    QTest::mouseClick(windows.form1.Button1, Qt::LeftButton);
    if (stopAfterMillis >= 0) {
        QTest::qWait(stopAfterMillis);
        QTest::mouseClick(windows.form1.Button11, Qt::LeftButton);
    }
    waitForRunEnd(windows);
}

} // namespace

int main(int argc, char** argv)
{
    const BenchDisplay display;
    QApplication app(argc, argv);
    BenchOptions options = parseBenchOptions(argc, argv);
    if (options.mebibytes == BenchOptions{}.mebibytes)
        options.mebibytes = 100;
    std::printf("platform: %s\n", qPrintable(display.description()));

    QTemporaryDir work;
    const QString path = QDir(work.path()).filePath(QStringLiteral("big.bin"));
    if (!writeLargeFile(path, options.mebibytes * 1024 * 1024))
        return 2;
    QDir::setCurrent(work.path());
    LatencyProbe probe;

    {
        // The server takes the first MiB and then stops reading: the run waits in its data writes.
        ScriptedFtpServer stalling;
        ScriptedFtpServer::DataPlan plan;
        plan.pauseAfterBytes = 1024 * 1024;
        stalling.setDataPlan(plan);
        ProgramTransports transports;
        ProgramWindows windows(benchServices(), transports.choice());
        const auto server = startBenchServer(options);
        if (!showWindowsReadyToSend(windows, *server, {path}))
            return 2;
        windows.form2.Edit3->setText(stalling.host());
        probe.start();
        sendAndWait(windows, 5000);
        probe.stop();
        probe.print("stalled store, stopped after 5 s");
        stalling.release();
    }
    {
        const auto server = startBenchServer(options);
        ProgramTransports transports;
        ProgramWindows windows(benchServices(), transports.choice());
        if (!showWindowsReadyToSend(windows, *server, {path}))
            return 2;
        std::printf("server: %s, file: %lld MiB\n", qPrintable(server->name()),
                    static_cast<long long>(options.mebibytes));
        probe.start();
        sendAndWait(windows);
        probe.stop();
        if (!windows.form1.Queue.item(0).sent) {
            std::fprintf(stderr, "the run did not send the file\n");
            return 2;
        }
        probe.print("fast store");
    }
    return 0;
}
