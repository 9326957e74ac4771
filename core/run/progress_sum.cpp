/*
 * Adds the lanes' shares together and reports start, size and position to the view as sums.
 * itemBegun() opens a lane's share, the transfer reports update it, and itemEnded() closes it.
 * Transfer reports from a lane without an open share are passed on unsummed, and only while no
 * share is open.
 */
#include "core/run/progress_sum.h"

ProgressSum::Share& ProgressSum::shareOf(int lane)
{
    if (lane >= int(shares_.size()))
        shares_.resize(lane + 1);
    return shares_[lane];
}

int ProgressSum::underWayCount() const
{
    int count = 0;
    for (const Share& share : shares_)
        count += share.underWay ? 1 : 0;
    return count;
}

// An ended store still counts: measured stays set until itemBegun() clears the shares.
qint64 ProgressSum::sum(qint64 Share::*field) const
{
    qint64 total = 0;
    for (const Share& share : shares_) {
        if (share.measured)
            total += share.*field;
    }
    return total;
}

void ProgressSum::itemBegun(int lane)
{
    const std::lock_guard lock(mutex_);
    // Read before this lane is marked, or the count could not be zero.
    const bool first = underWayCount() == 0;
    if (first) {
        // The shares of the stores that ended before go with them.
        for (Share& share : shares_)
            share = Share{};
    }
    Share& share = shareOf(lane);
    share = Share{};
    share.measured = share.underWay = true;
    if (first)
        view_.itemStoreBegun();
}

void ProgressSum::itemEnded(int lane)
{
    const std::lock_guard lock(mutex_);
    Share& share = shareOf(lane);
    share.underWay = false;
    // A store that stopped short counts as complete: 40 of 100 becomes 100.
    share.position = share.size;
    if (underWayCount() == 0)
        view_.itemStoreEnded();
}

void ProgressSum::resumesAt(int lane, qint64 offset)
{
    const std::lock_guard lock(mutex_);
    Share& share = shareOf(lane);
    if (!share.underWay)
        return;
    const qint64 before = sum(&Share::from);
    share.from = offset;
    const qint64 after = sum(&Share::from);
    // Each change moves where the bar starts; a store alone always says where it starts.
    if (after != before || underWayCount() == 1)
        view_.storeResumesAt(after);
}

void ProgressSum::transferBegun(int lane, qint64 size)
{
    const std::lock_guard lock(mutex_);
    Share& share = shareOf(lane);
    if (!share.underWay) {
        // A description's store, shown while no queued file's is.
        if (underWayCount() == 0)
            view_.transferBegun(size);
        return;
    }
    share.size = size;
    share.position = share.from;
    view_.transferBegun(sum(&Share::size));
    // Other stores already have bytes to show: with one at 40 of 100, a new store of 50 resuming
    // at 10 gives transferBegun(150), then transferProgress(50).
    if (sum(&Share::position) != share.position)
        view_.transferProgress(sum(&Share::position));
}

void ProgressSum::transferProgress(int lane, qint64 position)
{
    const std::lock_guard lock(mutex_);
    Share& share = shareOf(lane);
    if (!share.underWay) {
        if (underWayCount() == 0)
            view_.transferProgress(position);
        return;
    }
    share.position = position;
    view_.transferProgress(sum(&Share::position));
}
