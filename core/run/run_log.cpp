/*
 * Decides for each entry whether it is shown now or kept for later. write() shows it when its lane
 * may write, keeps it with the lane's open group when another lane has the floor, and otherwise
 * queues it in ended_. When the group with the floor ends, passFloor() empties that queue and
 * hands the floor on.
 */
#include "core/run/run_log.h"

#include "core/log/status_log.h"

RunLog::RunLog(RunView& view, QStringList soFar) : view_(view), lines_(std::move(soFar)) {}

RunLog::LaneGroup& RunLog::groupOf(int lane)
{
    if (lane >= int(groups_.size()))
        groups_.resize(lane + 1);
    return groups_[lane];
}

void RunLog::status(int lane, const QString& text, bool transferStep)
{
    const std::lock_guard lock(mutex_);
    write(lane, Entry{true, text}, transferStep);
}

void RunLog::repeatedStatus(int lane, bool transferStep)
{
    const std::lock_guard lock(mutex_);
    // The condition under which write() shows an entry at once. Elsewhere the repeat is dropped,
    // since held entries lose their step anyway.
    if (floor_ == lane || (floor_ == kNobody && !groupOf(lane).open))
        view_.statusReported(StatusReport{transferStep, false, std::nullopt, std::nullopt});
}

void RunLog::line(int lane, const QString& text)
{
    const std::lock_guard lock(mutex_);
    write(lane, Entry{false, text}, false);
}

void RunLog::beginGroup(int lane)
{
    const std::lock_guard lock(mutex_);
    groupOf(lane).open = true;
    if (floor_ == kNobody)
        floor_ = lane;
}

void RunLog::endGroup(int lane)
{
    const std::lock_guard lock(mutex_);
    LaneGroup& group = groupOf(lane);
    // Closed first, or passFloor() could hand the floor straight back to this lane.
    group.open = false;
    if (floor_ == lane) {
        floor_ = kNobody;
        passFloor();
    } else if (!group.held.empty()) {
        ended_.push_back(std::move(group.held));
        group.held.clear();
        if (floor_ == kNobody)
            passFloor();
    }
}

QStringList RunLog::lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

void RunLog::write(int lane, Entry entry, bool transferStep)
{
    LaneGroup& group = groupOf(lane);
    if (floor_ == lane || (floor_ == kNobody && !group.open)) {
        show(entry, transferStep);
        return;
    }
    if (floor_ == kNobody) {
        // An open group that waited gets the floor: what it held first, then this.
        floor_ = lane;
        showHeld(group.held);
        show(entry, transferStep);
        return;
    }
    if (group.open)
        group.held.push_back(std::move(entry));
    else
        // A line outside any file's group while another lane writes its file: right after it.
        ended_.push_back({std::move(entry)});
}

void RunLog::show(const Entry& entry, bool transferStep)
{
    if (!entry.status) {
        lines_.append(entry.text);
        view_.lineLogged(entry.text);
        return;
    }
    StatusReport report;
    report.transferStep = transferStep;
    report.logged = true;
    report.line = status_log::logLineFor(entry.text);
    if (report.line)
        lines_.append(*report.line);
    // Filled in even when this status adds no line: it is then the last line already in the log.
    if (!lines_.isEmpty())
        report.lastLine = lines_.last();
    view_.statusReported(report);
}

void RunLog::showHeld(std::vector<Entry>& entries)
{
    // The step is left out, as the transfer may have moved on since the entry was held.
    for (const Entry& entry : entries)
        show(entry, false);
    entries.clear();
}

void RunLog::passFloor()
{
    while (!ended_.empty()) {
        std::vector<Entry> group = std::move(ended_.front());
        ended_.pop_front();
        showHeld(group);
    }
    // The lowest open lane goes next: with lanes 1 and 2 open, lane 1 shows its held entries and
    // then writes directly, while lane 2 keeps waiting.
    for (std::size_t lane = 0; lane < groups_.size(); ++lane) {
        if (groups_[lane].open) {
            floor_ = int(lane);
            showHeld(groups_[lane].held);
            return;
        }
    }
}
