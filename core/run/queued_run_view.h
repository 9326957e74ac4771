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

    // On the target's thread, when a stop is asked for there: progress of the transfer being
    // aborted that is still on its way is dropped, so the view's reaction to the stop (an empty
    // bar) is not overwritten by bytes sent before it.
    void stopAsked() { stopAsked_ = true; }

private:
    RunView& target_;
    QObject* context_;
    // Read and written on the target's thread only.
    bool stopAsked_ = false;
};
