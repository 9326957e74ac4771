// The mailbox that carries a run's events and marks to the window's thread: calls arrive in the
// order they were posted, in batches that wake the owner's thread once, at most once per interval
// when the owner paces them, and none after the mailbox is gone.
#include "core/run/owner_mailbox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts the wake-ups the owner's thread receives for the mailbox (Qt's queued calls).
class WakeCounter : public QObject {
public:
    int wakes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++wakes;
        return false;
    }
};

TEST(OwnerMailbox, ManyCallsFromAWorkerArriveInOrderWithOneWakeUp)
{
    OwnerMailbox mailbox;
    WakeCounter counter;
    mailbox.installEventFilter(&counter);
    std::vector<int> arrived;
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i)
            mailbox.post([&arrived, i] { arrived.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(arrived.empty()) << "delivered before the owner's thread ran its loop";

    QCoreApplication::sendPostedEvents(&mailbox);

    ASSERT_EQ(arrived.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(arrived[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(counter.wakes, 1);
}

// A paced owner takes the calls of an interval together; a call that must not wait (a question,
// the run's end) brings the ones before it along, in order.
TEST(OwnerMailbox, APacedOwnerWaitsForTheIntervalExceptForACallThatMustNotWait)
{
    OwnerMailbox mailbox;
    mailbox.paceDeliveries(std::chrono::hours(1));
    std::vector<QString> arrived;
    const auto record = [&arrived](const char* what) {
        return [&arrived, what] { arrived.push_back(QString::fromLatin1(what)); };
    };
    std::thread([&] { mailbox.post(record("first")); }).join();
    QCoreApplication::sendPostedEvents(&mailbox);
    EXPECT_EQ(arrived, (std::vector<QString>{QStringLiteral("first")})) << "the first delivery waits for nothing";

    std::thread([&] {
        mailbox.post(record("second"));
        mailbox.post(record("third"));
    }).join();
    QCoreApplication::sendPostedEvents(&mailbox);
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived.size(), 1u) << "delivered within the interval";

    std::thread([&] { mailbox.postNow(record("the end")); }).join();
    QCoreApplication::sendPostedEvents(&mailbox);
    EXPECT_EQ(arrived, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second"),
                                              QStringLiteral("third"), QStringLiteral("the end")}));
}

// The run's end makes the owner destroy the run, mailbox and all: nothing after it runs, and the
// mailbox is not touched once gone.
TEST(OwnerMailbox, ACallThatDestroysTheMailboxEndsTheDelivery)
{
    auto mailbox = std::make_unique<OwnerMailbox>();
    std::vector<int> arrived;
    std::thread([&] {
        mailbox->post([&arrived] { arrived.push_back(1); });
        mailbox->post([&] {
            arrived.push_back(2);
            mailbox.reset();
        });
        mailbox->post([&arrived] { arrived.push_back(3); });
    }).join();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(arrived, (std::vector<int>{1, 2}));
    EXPECT_EQ(mailbox, nullptr);
}

TEST(OwnerMailbox, CallsStillWaitingAreDroppedWithTheMailbox)
{
    std::vector<int> arrived;
    {
        OwnerMailbox mailbox;
        std::thread([&] { mailbox.post([&arrived] { arrived.push_back(1); }); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(arrived.empty());
}

} // namespace
