#pragma once
// Hands a run's events from its worker thread to a view on the window's thread, in order, without
// waiting for them to be shown.
#include "core/run/run_view.h"

class QObject;

class QueuedRunView : public RunView {
public:
    // `context`: an object on the thread where `target` is to be called. Events still waiting when
    // it is destroyed are dropped.
    QueuedRunView(RunView& target, QObject* context) : target_(target), context_(context) {}

    void stopButtonShown(bool shown) override;
    void outcomeShown(const QString& text) override;
    void statusReported(const StatusReport& report) override;
    void lineLogged(const QString& line) override;
    void itemStoreBegun() override;
    void itemStoreEnded() override;
    void storeResumesAt(qint64 offset) override;
    void transferBegun(qint64 size) override;
    void transferProgress(qint64 position) override;
    void runEnded(std::exception_ptr failure) override;

private:
    RunView& target_;
    QObject* context_;
};
