// The run's one blocking request: a question asked from the worker thread waits for the answer
// given on the owner's thread, after every event posted before it, and gives up when the owner
// goes away.
#include "run/recording_run_view.h"

#include "core/run/owner_thread.h"
#include "core/run/queued_run_view.h"

#include "core/run/owner_mailbox.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using Kind = RecordingRunView::Kind;

RunQuestion trustQuestion()
{
    return RunQuestion{QStringLiteral("Title"), QStringLiteral("Trust this server?"), QStringLiteral("SHA256:abc"),
                       {QStringLiteral("Once"), QStringLiteral("Always"), QStringLiteral("Cancel")}, 2};
}

TEST(RunQuestion, TheWorkerWaitsForTheAnswerGivenOnTheOwnersThreadAfterEarlierEvents)
{
    OwnerMailbox context;
    std::atomic<bool> abandoned{false};
    RecordingRunView view;
    view.answer = 1;
    QueuedRunView queued(view, context, abandoned);
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        queued.lineLogged(QStringLiteral("before the question"));
        answer = queued.askUser(trustQuestion());
        queued.lineLogged(QStringLiteral("after the answer"));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.events().size() == 3; }, 10000));
    worker.join();

    EXPECT_EQ(answer, 1);
    const auto& events = view.events();
    EXPECT_EQ(events[0].kind, Kind::Line);
    ASSERT_EQ(events[1].kind, Kind::Question);
    EXPECT_EQ(events[1].question.details, QStringLiteral("SHA256:abc"));
    EXPECT_EQ(events[1].thread, QThread::currentThread());
    EXPECT_EQ(events[2].text, QStringLiteral("after the answer"));
}

TEST(RunQuestion, AnOwnerGoneAwayEndsTheWaitWithoutAnAnswer)
{
    std::atomic<bool> abandoned{false};
    RecordingRunView view;
    std::optional<OwnerMailbox> context(std::in_place);
    QueuedRunView queued(view, *context, abandoned);
    std::atomic<bool> gaveUp{false};
    std::thread worker([&] {
        try {
            queued.askUser(trustQuestion());
        } catch (const owner_thread::Abandoned&) {
            gaveUp = true;
        }
    });
    // The owner's thread never runs its loop here: the question stays unanswered until the
    // owner says it is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(gaveUp);
    abandoned = true;
    worker.join();
    context.reset();
    QCoreApplication::processEvents();

    EXPECT_TRUE(gaveUp);
    EXPECT_TRUE(view.events().empty()) << "the question was shown after its owner went away";
}

} // namespace
