#include "core/run/owner_mailbox.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

OwnerMailbox::OwnerMailbox(QObject* parent) : QObject(parent), dueTimer_(this)
{
    dueTimer_.setSingleShot(true);
    dueTimer_.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer_, &QTimer::timeout, this, [this] { deliver(); });
}

void OwnerMailbox::post(Call call)
{
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        wake = !std::exchange(deliveryOnItsWay_, true);
    }
    // Qt's queued call, dropped with this object.
    if (wake)
        QMetaObject::invokeMethod(this, [this] { deliverWhenDue(); }, Qt::QueuedConnection);
}

void OwnerMailbox::postNow(Call call)
{
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        deliveryOnItsWay_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void OwnerMailbox::deliverWhenDue()
{
    if (interval_.count() > 0 && lastDelivery_.isValid()) {
        const qint64 left = interval_.count() - lastDelivery_.elapsed();
        if (left > 0) {
            if (!dueTimer_.isActive())
                dueTimer_.start(static_cast<int>(left));
            return;
        }
    }
    deliver();
}

void OwnerMailbox::deliver()
{
    dueTimer_.stop();
    lastDelivery_.start();
    std::size_t due = 0;
    {
        const std::lock_guard lock(mutex_);
        due = calls_.size();
    }
    // One at a time from the front: a call that opens a dialog runs a nested event loop, where a
    // further delivery goes on with the next calls in order.
    const QPointer<OwnerMailbox> alive(this);
    for (; due > 0; --due) {
        Call call;
        {
            const std::lock_guard lock(mutex_);
            if (calls_.empty())
                break;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        // The call ended the run, and the run's owner destroyed this mailbox with it.
        if (!alive)
            return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (calls_.empty()) {
            deliveryOnItsWay_ = false;
            return;
        }
    }
    // Calls posted during this delivery wait for the next one: the owner's thread gets back to
    // its own work (painting) in between.
    QMetaObject::invokeMethod(this, [this] { deliverWhenDue(); }, Qt::QueuedConnection);
}
