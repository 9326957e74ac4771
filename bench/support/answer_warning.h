#pragma once
// For the window benchmarks: answers the warning about undescribed files with its continue
// button, as a user would, as soon as it shows.
#include "forms/danger/danger_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
