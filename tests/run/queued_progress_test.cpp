// How a run's progress reaches the view on the owner's thread: the run publishes its latest
// position, and the owner's thread takes it at once or when it is ready to show it (a window's
// frame). Either way the last position of a transfer is shown, before any event that followed it
// and never after, and nothing once a stop was asked for.
#include "run/recording_run_view.h"

#include "core/run/queued_run_view.h"

#include <QCoreApplication>
#include "core/run/owner_mailbox.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Kind = RecordingRunView::Kind;
using Seen = std::vector<std::pair<Kind, qint64>>;

Seen seenIn(const RecordingRunView& view)
{
    Seen seen;
    for (const RecordingRunView::Event& e : view.events())
        seen.emplace_back(e.kind, e.value);
    return seen;
}

struct ProgressCase {
    const char* name;
    friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
    bool takenWhenReady;   // the owner takes positions when it is ready, not at once
    bool stopFirst;        // a stop is asked for before the owner's loop runs
    Seen beforeTaking;     // what the view shows once the owner's loop has run
    Seen afterTaking;      // and after the owner then takes the latest position
};

class QueuedProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(QueuedProgress, TheLatestPositionComesBetweenTheEventsAroundIt)
{
    const ProgressCase& c = GetParam();
    OwnerMailbox context;
    std::atomic<bool> abandoned{false};
    RecordingRunView view;
    QueuedRunView queued(view, context, abandoned);
    int waitingHeard = 0;
    if (c.takenWhenReady)
        queued.takeProgressWhenReady([&] { ++waitingHeard; });

    std::thread worker([&] {
        queued.transferBegun(1000);
        for (const qint64 position : {100, 200, 300})
            queued.transferProgress(position);
        queued.itemStoreEnded();
        queued.transferBegun(50);
        queued.transferProgress(10);
        queued.transferProgress(25);
    });
    worker.join();
    if (c.stopFirst)
        queued.stopAsked();
    QCoreApplication::sendPostedEvents(&context);
    EXPECT_EQ(seenIn(view), c.beforeTaking);
    if (c.takenWhenReady && !c.stopFirst) {
        // Told once per transfer that a position waits: not once per position.
        EXPECT_EQ(waitingHeard, 2);
    }

    queued.takeProgress();
    EXPECT_EQ(seenIn(view), c.afterTaking);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueuedProgress,
    ::testing::Values(
        // The first position after an event travels on its own; later ones are merged.
        ProgressCase{"takenAtOnce", false, false,
                     {{Kind::TransferBegun, 1000}, {Kind::TransferProgress, 100}, {Kind::TransferProgress, 300},
                      {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}, {Kind::TransferProgress, 10},
                      {Kind::TransferProgress, 25}},
                     {{Kind::TransferBegun, 1000}, {Kind::TransferProgress, 100}, {Kind::TransferProgress, 300},
                      {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}, {Kind::TransferProgress, 10},
                      {Kind::TransferProgress, 25}}},
        // The latest position before the store's end goes ahead of it; the one after the last
        // event waits until the owner takes it.
        ProgressCase{"takenWhenReady", true, false,
                     {{Kind::TransferBegun, 1000}, {Kind::TransferProgress, 100}, {Kind::TransferProgress, 300},
                      {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}, {Kind::TransferProgress, 10}},
                     {{Kind::TransferBegun, 1000}, {Kind::TransferProgress, 100}, {Kind::TransferProgress, 300},
                      {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}, {Kind::TransferProgress, 10},
                      {Kind::TransferProgress, 25}}},
        ProgressCase{"stoppedTakenWhenReady", true, true,
                     {{Kind::TransferBegun, 1000}, {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}},
                     {{Kind::TransferBegun, 1000}, {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}}},
        ProgressCase{"stoppedTakenAtOnce", false, true,
                     {{Kind::TransferBegun, 1000}, {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}},
                     {{Kind::TransferBegun, 1000}, {Kind::StoreEnded, 0}, {Kind::TransferBegun, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions published while the owner's thread shows them: however the two interleave, the view
// ends with the last one, and each position it shows is later than the one before.
TEST(QueuedProgressRace, TheLastPositionReachesTheView)
{
    OwnerMailbox context;
    std::atomic<bool> abandoned{false};
    RecordingRunView view;
    QueuedRunView queued(view, context, abandoned);
    constexpr qint64 kLast = 200000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        queued.transferBegun(kLast);
        for (qint64 position = 1; position <= kLast; ++position)
            queued.transferProgress(position);
        done = true;
    });
    while (!done)
        QCoreApplication::sendPostedEvents(&context);
    worker.join();
    QCoreApplication::sendPostedEvents(&context);

    const Seen seen = seenIn(view);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), std::make_pair(Kind::TransferBegun, kLast));
    EXPECT_EQ(seen.back(), std::make_pair(Kind::TransferProgress, kLast));
    for (std::size_t i = 2; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1].second, seen[i].second) << "at event " << i;
}

} // namespace
