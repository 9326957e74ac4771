#pragma once
// Hands the run's lanes the queued files due to be stored, in the queue's order, and keeps what
// became of each. Two stores to one server file never run at once: a file whose remote name (or
// its description's name) a lane is writing at the moment waits until that store has ended, and
// so does every later file with that name, so the server sees one name's files in the queue's
// order, however many lanes there are. A file a lane could not finish (its connection broke)
// goes back and is handed out again, to any lane, before the files after it.
//
// Called from the lanes' threads.
#include "core/queue/upload_queue.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

class RunQueue;

struct RunTally;

class Dispenser {
public:
    // `skipSent`: files already marked sent are not due (setup.ini's "checked").
    Dispenser(RunQueue& queue, bool skipSent) : queue_(queue), skipSent_(skipSent) {}

    // A file handed to a lane: its position in the queue and the item as it was then.
    struct Ticket {
        int index = 0;
        QueueItem item;
    };

    // The files up to the queue's count now are this run's (files added to the queue since the
    // last call join it). Gives the count.
    int takeCount();
    // The next due file, or none when no file is left to hand out. While a due file waits for a
    // store of the same name to end, waits for it (the store's lane ends it).
    std::optional<Ticket> take();
    // Whether a due file is left to hand out, now or once a store of its name has ended.
    bool anyLeft();
    // The store of a handed-out file ended: whether it arrived.
    void finish(const Ticket& ticket, bool arrived);
    // The lane could not finish it: it counts as failed unless a later attempt stores it.
    void giveBack(const Ticket& ticket);
    // A stop: take() hands out nothing more and stops waiting.
    void close();

    // Queued files that arrived and that did not, each by its last attempt.
    RunTally tally() const;

private:
    enum class State { Due, Skipped, Out, Done };

    // Under mutex_.
    State& stateOf(int index);
    QStringList namesOf(const QueueItem& item) const;
    bool busy(const QStringList& names, const QStringList& taken) const;
    void release(const Ticket& ticket);

    RunQueue& queue_;
    const bool skipSent_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool closed_ = false;
    int count_ = 0;
    std::vector<State> states_;
    // The names the stores under way write (compared case-insensitively: many servers do).
    QStringList writing_;
    QMap<int, bool> outcomes_;
};
