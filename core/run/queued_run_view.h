#pragma once
// Hands a run's events from its worker thread to a view on the window's thread, in order, without
// waiting for them to be shown. Progress positions do not travel one by one: after the first one
// following another event, the run publishes the latest position of the transfer under way, and
// the window's thread takes it when it shows one (at once by default, at its next frame for a
// window that asks for that). A position is always handed over before any event that followed
// it, and never after. Events may come from several threads at once (the lanes of a run): each
// is handed over whole, in the order the calls took the view's lock.
#include "core/run/run_view.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class OwnerMailbox;

class QueuedRunView : public RunView {
public:
    // `mailbox`: on the thread where `target` is to be called. Events still waiting when it is
    // destroyed are dropped. A question waiting for its answer raises owner_thread::Abandoned
    // once `abandoned` is set.
    QueuedRunView(RunView& target, OwnerMailbox& mailbox, const std::atomic<bool>& abandoned);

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

    // On the target's thread, before the run starts: `waiting` is called there once a newer
    // position waits, and the target takes it with takeProgress() when it is ready to show it
    // (a window at its next frame). Without it the position is handed over as soon as the
    // target's thread gets to it.
    void takeProgressWhenReady(std::function<void()> waiting) { progressWaiting_ = std::move(waiting); }
    // On the target's thread: the latest position waiting, if any, goes to the target's
    // transferProgress().
    void takeProgress();

private:
    // Where the run publishes the positions between two other events: the latest one, or
    // kPositionTaken once the target's thread has taken it.
    // The first position after the event that started the slot travels on its own instead.
    struct PositionSlot {
        std::atomic<qint64> position{kPositionTaken};
        // The target's thread only: a position was taken from here.
        bool overtaken = false;
    };
    static constexpr qint64 kPositionTaken = -1;

    // `now`: delivered without waiting for the owner's pace (the run's end).
    template <typename Event>
    void post(Event&& event, bool now = false);
    // The run's side of an event other than progress: positions published from now on belong
    // after it. Gives the slots of the positions before and after the event.
    std::pair<std::shared_ptr<PositionSlot>, std::shared_ptr<PositionSlot>> beginEvent();
    // The target's side: the positions before the event go first, then later ones are read
    // from the slot after it.
    void deliverBefore(PositionSlot& before, std::shared_ptr<PositionSlot> after);

    RunView& target_;
    OwnerMailbox& mailbox_;
    const std::atomic<bool>& abandoned_;
    // The run's side, under runSide_: the slot positions go to now, and whether none came since
    // the event that started it.
    std::mutex runSide_;
    std::shared_ptr<PositionSlot> runSlot_;
    bool firstInSlot_ = true;
    // The target's thread only.
    std::shared_ptr<PositionSlot> shownSlot_;
    std::function<void()> progressWaiting_;
    bool stopAsked_ = false;
};
