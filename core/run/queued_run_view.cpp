#include "core/run/queued_run_view.h"

#include "core/run/owner_mailbox.h"
#include "core/run/owner_thread.h"

#include <utility>

QueuedRunView::QueuedRunView(RunView& target, OwnerMailbox& mailbox, const std::atomic<bool>& abandoned)
    : target_(target), mailbox_(mailbox), abandoned_(abandoned), runSlot_(std::make_shared<PositionSlot>()),
      shownSlot_(runSlot_)
{
}

std::pair<std::shared_ptr<QueuedRunView::PositionSlot>, std::shared_ptr<QueuedRunView::PositionSlot>>
QueuedRunView::beginEvent()
{
    // Every event starts a slot of its own: a position in a slot always came after the event that
    // started it and before the one that ends it.
    std::shared_ptr<PositionSlot> before = std::exchange(runSlot_, std::make_shared<PositionSlot>());
    firstInSlot_ = true;
    return {std::move(before), runSlot_};
}

void QueuedRunView::deliverBefore(PositionSlot& before, std::shared_ptr<PositionSlot> after)
{
    const qint64 position = before.position.exchange(kPositionTaken);
    shownSlot_ = std::move(after);
    if (position != kPositionTaken && !stopAsked_)
        target_.transferProgress(position);
}

template <typename Event>
void QueuedRunView::post(Event&& event, bool now)
{
    const std::lock_guard lock(runSide_);
    auto [before, after] = beginEvent();
    // Run on the mailbox's thread after everything posted before it, dropped with the mailbox.
    // The event may end the run and destroy this object: it comes last.
    OwnerMailbox::Call call = [this, before = std::move(before), after = std::move(after),
                               event = std::forward<Event>(event)]() mutable {
        deliverBefore(*before, std::move(after));
        event();
    };
    if (now)
        mailbox_.postNow(std::move(call));
    else
        mailbox_.post(std::move(call));
}

void QueuedRunView::stopButtonShown(bool shown)
{
    post([&target = target_, shown] { target.stopButtonShown(shown); });
}

void QueuedRunView::outcomeShown(const QString& text)
{
    post([&target = target_, text] { target.outcomeShown(text); });
}

void QueuedRunView::statusReported(const StatusReport& report)
{
    post([&target = target_, report] { target.statusReported(report); });
}

void QueuedRunView::lineLogged(const QString& line)
{
    post([&target = target_, line] { target.lineLogged(line); });
}

void QueuedRunView::itemStoreBegun()
{
    post([&target = target_] { target.itemStoreBegun(); });
}

void QueuedRunView::itemStoreEnded()
{
    post([&target = target_] { target.itemStoreEnded(); });
}

void QueuedRunView::storeResumesAt(qint64 offset)
{
    post([&target = target_, offset] { target.storeResumesAt(offset); });
}

void QueuedRunView::transferBegun(qint64 size)
{
    post([&target = target_, size] { target.transferBegun(size); });
}

void QueuedRunView::transferProgress(qint64 position)
{
    const std::lock_guard lock(runSide_);
    // The first position after any other event goes as it is, in a call of its own: the view
    // shows where a transfer started from, however fast the next positions follow.
    if (firstInSlot_) {
        firstInSlot_ = false;
        mailbox_.post([this, slot = runSlot_, position] {
            // A frame that took a later position of this slot first leaves this one out.
            if (!slot->overtaken && !stopAsked_)
                target_.transferProgress(position);
        });
        return;
    }
    // Later ones: while a position waits untaken, the newer one only takes its place, and the
    // target's thread hears once that the slot holds something, however many positions pass.
    if (runSlot_->position.exchange(position) != kPositionTaken)
        return;
    mailbox_.post([this] {
        if (progressWaiting_)
            progressWaiting_();
        else
            takeProgress();
    });
}

void QueuedRunView::takeProgress()
{
    const qint64 position = shownSlot_->position.exchange(kPositionTaken);
    if (position == kPositionTaken)
        return;
    shownSlot_->overtaken = true;
    if (!stopAsked_)
        target_.transferProgress(position);
}

int QueuedRunView::askUser(const RunQuestion& question)
{
    // Shown after every event before it, since it travels the same way. Other threads' events go
    // on while the user reads the question: the lock is let go once it is posted.
    std::unique_lock lock(runSide_);
    auto [before, after] = beginEvent();
    return owner_thread::call(
        mailbox_, abandoned_,
        [this, before = before, after = after, question]() mutable {
            deliverBefore(*before, std::move(after));
            return target_.askUser(question);
        },
        &lock);
}

void QueuedRunView::runEnded(const RunTally& tally, std::exception_ptr failure)
{
    post([&target = target_, tally, failure] { target.runEnded(tally, failure); }, true);
}
