#pragma once
// Driving modal dialogs from a test: exec() blocks, so the test queues its action first and the
// action runs from inside the dialog's event loop once the dialog is up. Polls, never sleeps a
// fixed time; a dialog that never comes is a test failure, and whatever modal window is open
// then is closed so that exec() returns and the test ends.
// Header-only, for the window tests (it needs Qt Widgets and GoogleTest).
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace modal_helper {
inline constexpr std::chrono::milliseconds kDeadline{10000};
}

// Runs `action` on the next modal window that is shown and is not `other` (pass the outer
// dialog to act on a box it opens). Returns at once.
inline void onNextModal(std::function<void(QWidget*)> action, QWidget* other = nullptr,
                        std::chrono::milliseconds deadline = modal_helper::kDeadline)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QWidget> excluded(other);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != excluded.data()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        if (clock->elapsed() > deadline.count()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window appeared in time";
            if (modal)
                modal->close();
        }
    });
    timer->start();
}

// Waits, pumping events, until `done` holds or the deadline passes; returns whether it holds.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = modal_helper::kDeadline)
{
    return QTest::qWaitFor(done, static_cast<int>(deadline.count()));
}

// Top-level windows still visible: a test leaves none open behind it.
inline int visibleTopLevelCount()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            ++count;
    return count;
}
