#pragma once
// The upload queue as a run on a worker thread uses it. The queue itself belongs to the window's
// thread, where files dropped during a run join it: every question and change is a request to
// that thread, so the run sees the queue exactly as the window shows it.
#include "core/queue/upload_queue.h"

#include <atomic>

class QObject;

class RunQueue {
public:
    // `context`: an object on the queue's thread. A request raises owner_thread::Abandoned once
    // `abandoned` is set.
    RunQueue(UploadQueue& queue, QObject* context, const std::atomic<bool>& abandoned)
        : queue_(queue), context_(context), abandoned_(abandoned) {}

    int count();
    QueueItem item(int i);
    // Marks the item sent and gives it as it stands now (its texts may have been edited meanwhile).
    QueueItem markSent(int i);

private:
    UploadQueue& queue_;
    QObject* context_;
    const std::atomic<bool>& abandoned_;
};
