#include "core/run/queued_run_view.h"

#include "core/run/owner_thread.h"

#include <QMetaObject>

template <typename Event>
void QueuedRunView::post(Event&& event)
{
    // A position waiting to be shown belongs before this event: later progress waits behind it.
    pendingPosition_.reset();
    // Qt's queued call: run on the context's thread after everything posted before it, dropped
    // with the context.
    QMetaObject::invokeMethod(context_, std::forward<Event>(event), Qt::QueuedConnection);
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
    // The first position after any other event goes as it is. Later ones share one slot: while
    // a position still waits in it to be shown, the newer one takes its place, so the view shows
    // the latest position once instead of every 32 KiB step one after another.
    const bool first = !pendingPosition_;
    if (first)
        pendingPosition_ = std::make_shared<std::atomic<qint64>>(kPositionTaken);
    else if (pendingPosition_->exchange(position) != kPositionTaken)
        return;
    QMetaObject::invokeMethod(context_, [this, pending = pendingPosition_, exact = first ? position : kPositionTaken] {
        const qint64 shown = exact != kPositionTaken ? exact : pending->exchange(kPositionTaken);
        if (!stopAsked_)
            target_.transferProgress(shown);
    }, Qt::QueuedConnection);
}

int QueuedRunView::askUser(const RunQuestion& question)
{
    // Shown after every event before it, since it travels the same way.
    pendingPosition_.reset();
    return owner_thread::call(context_, abandoned_, [&target = target_, question] { return target.askUser(question); });
}

void QueuedRunView::runEnded(const RunTally& tally, std::exception_ptr failure)
{
    post([&target = target_, tally, failure] { target.runEnded(tally, failure); });
}
