#pragma once
// Calls from a run's worker threads to be run on the thread this object lives on (the window's),
// in the order they were posted. They travel in batches: a worker wakes the owner's thread only
// for the first call of a batch, and an owner that paces its deliveries (a window, at its frame
// pace) runs a batch at most once per interval. A run of many small files reports about ten
// events per file; each woke the window on its own, costing both threads more than the events.
// Calls still waiting when the mailbox is destroyed are dropped, never run.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

class OwnerMailbox : public QObject {
public:
    using Call = std::function<void()>;

    // Created on the owner's thread.
    explicit OwnerMailbox(QObject* parent = nullptr);

    // From any thread: `call` runs on the owner's thread after every call posted before it, at
    // the owner's next delivery.
    void post(Call call);
    // The same, delivered as soon as the owner's thread gets to it, with everything before it
    // (a question a worker waits for, the run's end).
    void postNow(Call call);

    // On the owner's thread: deliver at most once per `interval` (zero: as soon as possible).
    void paceDeliveries(std::chrono::milliseconds interval) { interval_ = interval; }

private:
    // On the owner's thread.
    void deliverWhenDue();
    void deliver();

    std::mutex mutex_;
    std::deque<Call> calls_;
    // A delivery is on its way for the calls waiting: further posts need not wake the owner.
    bool deliveryOnItsWay_ = false;
    // The owner's thread only.
    std::chrono::milliseconds interval_{0};
    QElapsedTimer lastDelivery_;
    QTimer dueTimer_;
};
