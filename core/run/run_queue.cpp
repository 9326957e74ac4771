#include "core/run/run_queue.h"

#include "core/run/owner_thread.h"

int RunQueue::count()
{
    return owner_thread::call(context_, abandoned_, [this] { return queue_.count(); });
}

QueueItem RunQueue::item(int i)
{
    return owner_thread::call(context_, abandoned_, [this, i] { return queue_.item(i); });
}

QueueItem RunQueue::markSent(int i)
{
    return owner_thread::call(context_, abandoned_, [this, i] {
        queue_.setSent(i, true);
        return queue_.item(i);
    });
}
