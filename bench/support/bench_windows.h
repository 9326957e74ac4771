#pragma once
// For the window benchmarks: the program's windows set up for a send, and the warning about
// undescribed files answered as a user would.
#include "app/transport_choice.h"
#include "forms/common/program_services.h"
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

// What runs when the window marks the end of a run with its message sound.
inline std::function<void()>& runEndHook()
{
    static std::function<void()> hook;
    return hook;
}

// The program's services, with the message sound also telling the benchmark that a run ended,
// so that waiting for the end costs the window nothing (a timer polling the window every
// millisecond cost the window's thread a wake-up each, more CPU than a long run's own events).
inline ProgramServices benchServices()
{
    ProgramServices services = forms::processServices();
    services.playMessageSound = [sound = services.playMessageSound](unsigned type) {
        if (sound)
            sound(type);
        if (runEndHook())
            runEndHook()();
    };
    return services;
}

// Runs the window's loop until the send run has ended, as the program does (the loop wakes at
// once for each of the run's requests). The windows must have been made with benchServices().
// Ends the benchmark when the run takes more than an hour.
inline void waitForRunEnd(ProgramWindows& windows)
{
    QEventLoop loop;
    runEndHook() = [&] {
        if (!windows.form1.RunActive())
            loop.quit();
    };
    QTimer::singleShot(std::chrono::hours(1), &loop, [&] { loop.exit(1); });
    const int ended = windows.form1.RunActive() ? loop.exec() : 0;
    runEndHook() = nullptr;
    if (ended != 0) {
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
