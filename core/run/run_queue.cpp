/*
 * Keeps a locked copy of the upload queue, filled in the constructor and updated through the
 * queue's observer calls. Each copied item gets a key that is not reused, because positions can
 * shift while a mark is on its way. markSent() changes the copy, then markInQueue() looks the key
 * up on the mailbox's thread and passes the mark to the queue.
 */
#include "core/run/run_queue.h"

#include "core/run/owner_mailbox.h"

#include <QThread>

#include <utility>

RunQueue::RunQueue(UploadQueue& queue, OwnerMailbox& mailbox) : queue_(queue), mailbox_(mailbox)
{
    items_.reserve(static_cast<std::size_t>(queue.count()));
    for (int i = 0; i < queue.count(); ++i)
        items_.push_back(Entry{queue.item(i), nextKey_++, false});
    queue_.addObserver(this);
}

RunQueue::~RunQueue()
{
    queue_.removeObserver(this);
}

RunQueue::Entry& RunQueue::entryAt(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= items_.size())
        throw EListError(i);
    return items_[static_cast<std::size_t>(i)];
}

int RunQueue::count()
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

QueueItem RunQueue::item(int i)
{
    const std::lock_guard lock(mutex_);
    return entryAt(i).item;
}

QueueItem RunQueue::markSent(int i)
{
    QueueItem now;
    quint64 key = 0;
    {
        const std::lock_guard lock(mutex_);
        Entry& entry = entryAt(i);
        entry.item.sent = true;
        entry.markOnItsWay = true;
        now = entry.item;
        key = entry.key;
    }
    if (QThread::currentThread() == mailbox_.thread())
        markInQueue(key, i);
    else
        mailbox_.post([this, key, i] { markInQueue(key, i); });
    return now;
}

void RunQueue::markInQueue(quint64 key, int hint)
{
    int index = -1;
    {
        const std::lock_guard lock(mutex_);
        const auto hit = [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < items_.size() && items_[static_cast<std::size_t>(i)].key == key; };
        if (hit(hint)) {
            index = hint;
        } else {
            // The item has moved: a mark posted with hint 3 is found at 2 once item 1 is removed.
            for (int i = 0; i < static_cast<int>(items_.size()) && index < 0; ++i) {
                if (hit(i))
                    index = i;
            }
        }
        if (index < 0)
            return;
        // Cleared before setSent(), so that itemChanged() takes the queue's own sent state again.
        items_[static_cast<std::size_t>(index)].markOnItsWay = false;
    }
    // Outside the lock: the queue tells this copy of the change at once.
    queue_.setSent(index, true);
}

void RunQueue::itemAppended(const QueueItem& item)
{
    const std::lock_guard lock(mutex_);
    items_.push_back(Entry{item, nextKey_++, false});
}

void RunQueue::itemChanged(int i, const QueueItem& item)
{
    const std::lock_guard lock(mutex_);
    Entry& entry = entryAt(i);
    entry.item = item;
    // The texts were edited before the run's mark reached the queue: the copy keeps the mark.
    if (entry.markOnItsWay)
        entry.item.sent = true;
}

void RunQueue::itemRemoved(int i)
{
    const std::lock_guard lock(mutex_);
    // Called for its range check: a bad index throws before erase() could go out of bounds.
    entryAt(i);
    items_.erase(items_.begin() + i);
}

void RunQueue::itemsExchanged(int i, int j)
{
    const std::lock_guard lock(mutex_);
    // Whole entries change places, so the key and a pending mark stay with their item.
    std::swap(entryAt(i), entryAt(j));
}

void RunQueue::itemsCleared()
{
    const std::lock_guard lock(mutex_);
    // nextKey_ goes on counting, so a mark still on its way cannot hit an item added later.
    items_.clear();
}
