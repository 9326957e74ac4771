#pragma once
// Hands a run's events from its worker thread to a view on the window's thread, in order, without
// waiting for them to be shown. Progress positions that follow each other faster than the
// window takes them are merged into the latest one.
#include "core/run/run_view.h"

#include <atomic>
#include <memory>

class QObject;

class QueuedRunView : public RunView {
public:
    // `context`: an object on the thread where `target` is to be called. Events still waiting when
    // it is destroyed are dropped. A question waiting for its answer raises
    // owner_thread::Abandoned once `abandoned` is set.
    QueuedRunView(RunView& target, QObject* context, const std::atomic<bool>& abandoned)
        : target_(target), context_(context), abandoned_(abandoned) {}

    void stopButtonShown(bool shown) override;
    void outcomeShown(const QString& text) override;
    void statusReported(const StatusReport& report) override;
    void lineLogged(const QString& line) override;
    void itemStoreBegun() override;
    void itemStoreEnded() override;
    void storeResumesAt(qint64 offset) override;
    void transferBegun(qint64 size) override;
    void transferProgress(qint64 position) override;
    int askUser(const RunQuestion& question) override;
    void runEnded(const RunTally& tally, std::exception_ptr failure) override;

    // On the target's thread, when a stop is asked for there: progress of the transfer being
    // aborted that is still on its way is dropped, so the view's reaction to the stop (an empty
    // bar) is not overwritten by bytes sent before it.
    void stopAsked() { stopAsked_ = true; }

private:
    template <typename Event>
    void post(Event&& event);

    static constexpr qint64 kPositionTaken = -1;

    RunView& target_;
    QObject* context_;
    const std::atomic<bool>& abandoned_;
    // Read and written on the target's thread only.
    bool stopAsked_ = false;
    // On the run's thread, since the last event other than progress: the slot that progress
    // events after the first read when they are delivered (kPositionTaken once read).
    std::shared_ptr<std::atomic<qint64>> pendingPosition_;
};
