// The queue as a run on a worker thread reads it: a copy taken on the owner's thread and kept
// current there, so the worker sees every change the owner made before it reads, and the marks
// it sets reach the owner's queue, on the right item, once the owner's thread runs its loop.
#include "core/run/run_queue.h"

#include <QCoreApplication>
#include "core/run/owner_mailbox.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs `work` on a thread of its own, as the run's worker, and waits for it.
template <typename Work>
void onWorker(Work work)
{
    std::thread worker(work);
    worker.join();
}

class RunQueueTest : public ::testing::Test {
protected:
    RunQueueTest()
    {
        for (const char* path : {"/files/a.bin", "/files/b.bin", "/files/c.bin"})
            queue.append(QString::fromLatin1(path));
    }

    // The local paths as the worker reads them, in order.
    QStringList pathsOnWorker()
    {
        QStringList paths;
        onWorker([&] {
            const int n = copy.count();
            for (int i = 0; i < n; ++i)
                paths << copy.item(i).localPath;
        });
        return paths;
    }

    // The owner's loop runs what the worker posted to it.
    void ownerRunsItsLoop() { QCoreApplication::sendPostedEvents(&context); }

    std::vector<bool> sentMarks() const
    {
        std::vector<bool> marks;
        for (int i = 0; i < queue.count(); ++i)
            marks.push_back(queue.item(i).sent);
        return marks;
    }

    OwnerMailbox context;
    UploadQueue queue;
    RunQueue copy{queue, context};
};

TEST_F(RunQueueTest, TheWorkerSeesTheQueueAsTheOwnerLastChangedIt)
{
    struct Case {
        const char* name;
        std::function<void(UploadQueue&)> change;
        QStringList paths;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](UploadQueue&) {}, {"/files/a.bin", "/files/b.bin", "/files/c.bin"}},
        {"appended", [](UploadQueue& q) { q.append(QStringLiteral("/files/d.bin")); },
         {"/files/a.bin", "/files/b.bin", "/files/c.bin", "/files/d.bin"}},
        {"removed", [](UploadQueue& q) { q.removeAt(1); }, {"/files/a.bin", "/files/c.bin", "/files/d.bin"}},
        {"exchanged", [](UploadQueue& q) { q.exchange(0, 2); }, {"/files/d.bin", "/files/c.bin", "/files/a.bin"}},
        {"edited", [](UploadQueue& q) { q.replaceTexts(1, QStringLiteral("/files/e.bin"), {}, {}, {}); },
         {"/files/d.bin", "/files/e.bin", "/files/a.bin"}},
        {"cleared", [](UploadQueue& q) { q.clear(); }, {}},
        {"appended after a clear", [](UploadQueue& q) { q.append(QStringLiteral("/files/f.bin")); }, {"/files/f.bin"}},
    };
    // One queue through all the steps: each row starts where the one before left it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(queue);
        EXPECT_EQ(pathsOnWorker(), c.paths);
    }
}

TEST_F(RunQueueTest, EditedTextsReachTheWorkerWithTheItem)
{
    queue.replaceTexts(1, queue.item(1).localPath, QStringLiteral("Игры"), QStringLiteral("game.bin"),
                       QStringLiteral("Новая версия"));
    queue.setSent(2, true);
    QueueItem second;
    QueueItem third;
    onWorker([&] {
        second = copy.item(1);
        third = copy.item(2);
    });
    EXPECT_EQ(second.folder, QStringLiteral("Игры"));
    EXPECT_EQ(second.remoteName, QStringLiteral("game.bin"));
    EXPECT_EQ(second.description, QStringLiteral("Новая версия"));
    EXPECT_FALSE(second.sent);
    EXPECT_TRUE(third.sent);
}

TEST_F(RunQueueTest, APositionWithoutAnItemRaisesOnTheWorker)
{
    for (const int i : {-1, 3}) {
        bool raised = false;
        onWorker([&] {
            try {
                copy.item(i);
            } catch (const EListError&) {
                raised = true;
            }
        });
        EXPECT_TRUE(raised) << i;
    }
}

// A mark set on the worker is in the copy at once and reaches the owner's queue when its loop runs,
// on the item it was set on, whatever the owner did to the queue meanwhile.
TEST_F(RunQueueTest, AMarkReachesTheItItWasSetOnWhenTheOwnersLoopRuns)
{
    struct Case {
        const char* name;
        int marked;
        // What the owner does after the worker marked and before its loop runs.
        std::function<void(UploadQueue&)> meanwhile;
        std::vector<bool> marksAfter;
    };
    const std::vector<Case> cases = {
        {"nothing else", 1, [](UploadQueue&) {}, {false, true, false}},
        {"an earlier item removed", 2, [](UploadQueue& q) { q.removeAt(0); }, {false, true}},
        {"items exchanged", 0, [](UploadQueue& q) { q.exchange(0, 2); }, {false, false, true}},
        {"the item itself removed", 1, [](UploadQueue& q) { q.removeAt(1); }, {false, false}},
        {"a file appended", 2, [](UploadQueue& q) { q.append(QStringLiteral("/files/d.bin")); },
         {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadQueue owned;
        for (const char* path : {"/files/a.bin", "/files/b.bin", "/files/c.bin"})
            owned.append(QString::fromLatin1(path));
        RunQueue marks(owned, context);
        QueueItem given;
        onWorker([&] { given = marks.markSent(c.marked); });
        EXPECT_TRUE(given.sent);
        EXPECT_FALSE(owned.item(c.marked).sent) << "the worker changed the owner's queue itself";
        c.meanwhile(owned);
        ownerRunsItsLoop();
        std::vector<bool> after;
        for (int i = 0; i < owned.count(); ++i)
            after.push_back(owned.item(i).sent);
        EXPECT_EQ(after, c.marksAfter);
    }
}

// The texts of the item being sent are edited before its mark reaches the queue: the worker gets
// the edited texts and the copy keeps the mark until the queue has it too.
TEST_F(RunQueueTest, TextsEditedBeforeTheMarkArrivesKeepTheMark)
{
    queue.replaceTexts(1, queue.item(1).localPath, QStringLiteral("Папка"), QStringLiteral("b.bin"),
                       QStringLiteral("Старое"));
    QueueItem given;
    onWorker([&] { given = copy.markSent(1); });
    EXPECT_EQ(given.description, QStringLiteral("Старое"));
    queue.replaceTexts(1, queue.item(1).localPath, QStringLiteral("Игры"), QStringLiteral("b.bin"),
                       QStringLiteral("Новое"));
    QueueItem seen;
    onWorker([&] { seen = copy.item(1); });
    EXPECT_TRUE(seen.sent);
    EXPECT_EQ(seen.description, QStringLiteral("Новое"));
    EXPECT_EQ(seen.folder, QStringLiteral("Игры"));

    ownerRunsItsLoop();
    EXPECT_EQ(sentMarks(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(queue.item(1).description, QStringLiteral("Новое"));
}

TEST_F(RunQueueTest, MarksStillOnTheirWayAreDroppedWithTheMailbox)
{
    UploadQueue owned;
    owned.append(QStringLiteral("/files/a.bin"));
    {
        OwnerMailbox gone;
        RunQueue marks(owned, gone);
        onWorker([&] { marks.markSent(0); });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(owned.item(0).sent);
}

// A copy that is gone hears nothing more; the others still hear every change.
TEST_F(RunQueueTest, ACopyGoneLeavesTheOthersListening)
{
    UploadQueue owned;
    OwnerMailbox owner;
    auto first = std::make_unique<RunQueue>(owned, owner);
    RunQueue second(owned, owner);
    first.reset();
    owned.append(QStringLiteral("/files/a.bin"));
    EXPECT_EQ(second.count(), 1);
}

} // namespace
