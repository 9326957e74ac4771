#pragma once
// The upload queue as a run on a worker thread uses it. The queue itself belongs to the window's
// thread, where files dropped during a run join it. The run reads a copy of it, taken on that
// thread when the run is created and kept current there after every change to the queue, so
// the run sees the queue as the window shows it without waiting for the window's thread. A file
// marked sent is marked in the copy at once and in the queue by a call that the window's thread
// runs in turn, behind the run's events posted before it.
#include "core/queue/upload_queue.h"

#include <QtGlobal>

#include <mutex>
#include <vector>

class OwnerMailbox;

class RunQueue : private UploadQueueObserver {
public:
    // Created and destroyed on the queue's thread. `mailbox`: on that thread, carrying the run's
    // events too, so a mark reaches the queue in order with them; marks still on their way when
    // it is destroyed are dropped.
    RunQueue(UploadQueue& queue, OwnerMailbox& mailbox);
    ~RunQueue();
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // From any thread. A position without an item raises EListError, as the queue does.
    int count();
    QueueItem item(int i);
    // Marks the item sent and gives it as it stands now (its texts may have been edited meanwhile).
    QueueItem markSent(int i);

private:
    // An item of the copy; its key finds it again after items before it were removed or moved.
    struct Entry {
        QueueItem item;
        quint64 key = 0;
        // Marked sent by the run, and the mark has not reached the queue yet.
        bool markOnItsWay = false;
    };

    void itemAppended(const QueueItem& item) override;
    void itemChanged(int i, const QueueItem& item) override;
    void itemRemoved(int i) override;
    void itemsExchanged(int i, int j) override;
    void itemsCleared() override;

    // On the queue's thread: the mark of the item with this key (last seen at `hint`) reaches
    // the queue, unless the item was removed meanwhile.
    void markInQueue(quint64 key, int hint);
    Entry& entryAt(int i);

    UploadQueue& queue_;
    OwnerMailbox& mailbox_;
    std::mutex mutex_;
    std::vector<Entry> items_;
    quint64 nextKey_ = 0;
};
