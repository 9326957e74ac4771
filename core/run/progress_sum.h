#pragma once
// The progress the window shows, over every store under way at once: the bar, the labels and the
// speed follow the stores as one. A queued file's store counts from its begin to its end; one that
// ended keeps its share until none is under way, so the bar does not fall back while others go
// on. A store alone is shown exactly as it goes (its own size, its own offset to resume from); a
// description's store is shown while no queued file's store is under way.
//
// Called from the lanes' threads; the view is called under the sum's own lock.
#include "core/run/run_view.h"

#include <QtGlobal>

#include <mutex>
#include <vector>

class ProgressSum {
public:
    explicit ProgressSum(RunView& view) : view_(view) {}

    // A lane's store of a queued file begins and ends.
    void itemBegun(int lane);
    void itemEnded(int lane);
    // The store about to begin goes on from `offset` of the file (0: the whole file).
    void resumesAt(int lane, qint64 offset);
    // The transport's reports of the lane's store.
    void transferBegun(int lane, qint64 size);
    void transferProgress(int lane, qint64 position);

private:
    struct Share {
        bool measured = false;
        bool underWay = false;
        qint64 from = 0;
        qint64 size = 0;
        qint64 position = 0;
    };

    Share& shareOf(int lane);
    int underWayCount() const;
    qint64 sum(qint64 Share::*field) const;

    RunView& view_;
    std::mutex mutex_;
    std::vector<Share> shares_;
};
