/*
 * Keeps one state per queue position under a mutex: take() scans from the front for a due file
 * whose names are free, marks it Out and adds its names to writing_; finish() or giveBack()
 * removes them and wakes the waiting lanes. Until takeCount() has run there is nothing to hand
 * out. Each ticket needs one finish() or giveBack(), or its names stay blocked.
 */
#include "core/run/dispenser.h"

#include "core/describe/description_file.h"
#include "core/run/run_queue.h"
#include "core/run/run_view.h"

int Dispenser::takeCount()
{
    const int count = queue_.count();
    const std::lock_guard lock(mutex_);
    // Read before the lock, the count may be older than another lane's; the larger one wins, so
    // the range never shrinks.
    count_ = std::max(count_, count);
    if (int(states_.size()) < count_)
        states_.resize(count_, State::Due);
    return count_;
}

Dispenser::State& Dispenser::stateOf(int index)
{
    return states_[std::size_t(index)];
}

QStringList Dispenser::namesOf(const QueueItem& item) const
{
    // A name the server chooses itself collides with nothing known here.
    if (item.remoteName.isEmpty())
        return {};
    QStringList names{item.remoteName};
    if (upload_queue::isDescribed(item.folder, item.description))
        names << describe::descriptionRemoteName(item.remoteName);
    return names;
}

bool Dispenser::busy(const QStringList& names, const QStringList& taken) const
{
    for (const QString& name : names) {
        if (taken.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<Dispenser::Ticket> Dispenser::take()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_)
            return std::nullopt;
        // Names that must wait: those being written, and those of due files passed over, so a
        // later file of the same name never overtakes an earlier one.
        QStringList waiting = writing_;
        bool anyWaiting = false;
        for (int i = 0; i < count_; ++i) {
            if (stateOf(i) != State::Due)
                continue;
            QueueItem item = queue_.item(i);
            if (skipSent_ && item.sent) {
                stateOf(i) = State::Skipped;
                continue;
            }
            const QStringList names = namesOf(item);
            // While a.txt is being written, a due A.TXT waits here and an undescribed b.txt behind
            // it goes out.
            if (busy(names, waiting)) {
                waiting << names;
                anyWaiting = true;
                continue;
            }
            stateOf(i) = State::Out;
            writing_ << names;
            return Ticket{i, std::move(item)};
        }
        if (!anyWaiting)
            return std::nullopt;
        // Frees the mutex while waiting; the scan then restarts at the first file, so one given
        // back meanwhile keeps its place.
        released_.wait(lock);
    }
}

bool Dispenser::anyLeft()
{
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i) {
        if (stateOf(i) == State::Due && !(skipSent_ && queue_.item(i).sent))
            return true;
    }
    return false;
}

void Dispenser::release(const Ticket& ticket)
{
    // Taken from the ticket's copy, these are the names take() added, even if the queue's item has
    // changed since.
    for (const QString& name : namesOf(ticket.item)) {
        const qsizetype at = writing_.indexOf(name);
        if (at >= 0)
            writing_.removeAt(at);
    }
    released_.notify_all();
}

void Dispenser::finish(const Ticket& ticket, bool arrived)
{
    const std::lock_guard lock(mutex_);
    stateOf(ticket.index) = State::Done;
    outcomes_.insert(ticket.index, arrived);
    release(ticket);
}

void Dispenser::giveBack(const Ticket& ticket)
{
    const std::lock_guard lock(mutex_);
    stateOf(ticket.index) = State::Due;
    // A later finish() replaces this entry: a file that breaks once and then arrives counts as 1
    // sent, 0 failed.
    outcomes_.insert(ticket.index, false);
    release(ticket);
}

void Dispenser::close()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    released_.notify_all();
}

RunTally Dispenser::tally() const
{
    const std::lock_guard lock(mutex_);
    RunTally tally;
    for (const bool arrived : outcomes_)
        ++(arrived ? tally.sent : tally.failed);
    return tally;
}
