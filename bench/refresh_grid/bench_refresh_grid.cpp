// RefreshGrid over a large queue: every queued file is opened for its size on each refresh,
// and every grid cell is rewritten. Prints each round, the median and the target.
//
//   QT_QPA_PLATFORM=offscreen build/bench/refresh_grid/bench_refresh_grid [files] [rounds]
#include "app/transport_choice.h"
#include "forms/main/program_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int files = argc >= 2 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc >= 3 ? std::max(1, atoi(argv[2])) : 7;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    ProgramTransports transports;
    ProgramWindows windows(forms::processServices(), transports.choice());
    for (int i = 0; i < files; ++i) {
        const QString path = dir.filePath(QStringLiteral("file-%1.bin").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(i % 4096, 'x')) < 0)
            return 1;
        windows.form1.Queue.append(path);
    }
    windows.form1.show();

    std::vector<double> millis;
    for (int round = 0; round < rounds; ++round) {
        // The first round builds the rows; the later ones rewrite them, as after a move.
        if (round > 0)
            windows.form1.Queue.exchange(0, 1);
        QElapsedTimer clock;
        clock.start();
        windows.form1.RefreshGrid();
        const double ms = clock.nsecsElapsed() / 1e6;
        millis.push_back(ms);
        std::printf("round %d: %.1f ms\n", round + 1, ms);
    }
    std::sort(millis.begin(), millis.end());
    std::printf("median RefreshGrid over %d files: %.1f ms (target under 500 ms)\n", files,
                millis[millis.size() / 2]);
    return 0;
}
