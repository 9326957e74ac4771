#include "core/run/queued_run_view.h"

#include "core/run/owner_thread.h"

void QueuedRunView::stopButtonShown(bool shown)
{
    owner_thread::post(context_, [&target = target_, shown] { target.stopButtonShown(shown); });
}

void QueuedRunView::outcomeShown(const QString& text)
{
    owner_thread::post(context_, [&target = target_, text] { target.outcomeShown(text); });
}

void QueuedRunView::statusReported(const StatusReport& report)
{
    owner_thread::post(context_, [&target = target_, report] { target.statusReported(report); });
}

void QueuedRunView::lineLogged(const QString& line)
{
    owner_thread::post(context_, [&target = target_, line] { target.lineLogged(line); });
}

void QueuedRunView::itemStoreBegun()
{
    owner_thread::post(context_, [&target = target_] { target.itemStoreBegun(); });
}

void QueuedRunView::itemStoreEnded()
{
    owner_thread::post(context_, [&target = target_] { target.itemStoreEnded(); });
}

void QueuedRunView::storeResumesAt(qint64 offset)
{
    owner_thread::post(context_, [&target = target_, offset] { target.storeResumesAt(offset); });
}

void QueuedRunView::transferBegun(qint64 size)
{
    owner_thread::post(context_, [&target = target_, size] { target.transferBegun(size); });
}

void QueuedRunView::transferProgress(qint64 position)
{
    owner_thread::post(context_, [this, position] {
        if (!stopAsked_)
            target_.transferProgress(position);
    });
}

int QueuedRunView::askUser(const RunQuestion& question)
{
    // Shown after every event before it, since it travels the same way.
    return owner_thread::call(context_, abandoned_, [&target = target_, question] { return target.askUser(question); });
}

void QueuedRunView::runEnded(std::exception_ptr failure)
{
    owner_thread::post(context_, [&target = target_, failure] { target.runEnded(failure); });
}
