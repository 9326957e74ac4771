#pragma once
// For the window benchmarks: the program's windows set up for a send, and the warning about
// undescribed files answered as a user would.
#include "app/transport_choice.h"
#include "forms/danger/danger_dialog.h"
#include "forms/main/program_windows.h"
#include "support/real_ftp_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

// Shows the main window, points the settings at `host` and `folder`, as the guest when `user`
// is empty, and queues `paths`. False when the main window never appeared.
inline bool showWindowsReadyToSend(ProgramWindows& windows, const QString& host, const QString& folder,
                                   const QStringList& paths, const QString& user = {}, const QString& password = {})
{
    windows.form1.show();
    if (!QTest::qWaitForWindowExposed(&windows.form1))
        return false;
    windows.form2.Edit3->setText(host);
    windows.form2.Edit4->setText(folder);
    windows.form2.CheckBox1->setChecked(user.isEmpty());
    if (!user.isEmpty()) {
        windows.form2.Edit1->setText(user);
        windows.form2.Edit2->setText(password);
    }
    for (const QString& path : paths)
        windows.form1.Queue.append(path);
    windows.form1.RefreshGrid();
    return true;
}

// The same for `server` as the guest.
inline bool showWindowsReadyToSend(ProgramWindows& windows, const RealFtpServer& server, const QStringList& paths)
{
    return showWindowsReadyToSend(windows, server.host(), server.uploadFolder(), paths);
}

// Runs the window's loop until the send run has ended, as the program does: the loop wakes at
// once for each of the run's requests (QTest::qWaitFor would sleep between its checks and make
// every request wait). Ends the benchmark when the run takes more than an hour.
inline void waitForRunEnd(ProgramWindows& windows)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!windows.form1.RunActive())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(std::chrono::hours(1), &loop, [&] { loop.exit(1); });
    if (loop.exec() != 0) {
        std::fprintf(stderr, "the run did not end\n");
        std::exit(2);
    }
}

// Answers the warning with its continue button as soon as it shows.
inline void continueAtWarning()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (auto* warning = qobject_cast<TDanger*>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            QTest::mouseClick(warning->BitBtn1, Qt::LeftButton);
        }
    });
    poll->start(1);
}
