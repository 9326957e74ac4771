#pragma once
// The run's log: every line the run shows and saves, from any of its lanes. A lane writes the
// lines of one file as a group, and the groups never mix: one lane at a time has the floor and
// writes as things happen; another lane's group waits aside and follows whole once the floor is
// free, in the order the groups ended. A lane alone (one connection, or the last file of many)
// therefore writes everything as it happens.
//
// Each call takes the log's own lock briefly and calls the view under it, so the log and the
// view see the lines in one order; nothing calls back into a lane.
#include "core/run/run_view.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <vector>

class RunLog {
public:
    // `soFar`: the log's lines before this run; the run appends its own.
    RunLog(RunView& view, QStringList soFar);

    // A lane's status text, translated into the log. `transferStep`: a step of a store, which
    // the progress display takes into account when it is shown as it happens.
    void status(int lane, const QString& text, bool transferStep);
    // The same status again: not logged, only its step shown where it would have been.
    void repeatedStatus(int lane, bool transferStep);
    // A line of the run's own, appended as it is.
    void line(int lane, const QString& text);

    // The lines of one file (its store, check and description) from `lane` from here on.
    void beginGroup(int lane);
    void endGroup(int lane);

    // Every line so far, this run's included.
    QStringList lines() const;

private:
    struct Entry {
        bool status = false;
        QString text;
    };
    struct LaneGroup {
        bool open = false;
        std::vector<Entry> held;
    };

    // Under mutex_.
    void write(int lane, Entry entry, bool transferStep);
    void show(const Entry& entry, bool transferStep);
    void showHeld(std::vector<Entry>& entries);
    // The floor is free: groups that ended go out whole, then an open group takes the floor.
    void passFloor();
    LaneGroup& groupOf(int lane);

    RunView& view_;
    mutable std::mutex mutex_;
    QStringList lines_;
    std::vector<LaneGroup> groups_;
    static constexpr int kNobody = -1;
    int floor_ = kNobody;
    std::deque<std::vector<Entry>> ended_;
};
