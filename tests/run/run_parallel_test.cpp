// A run on three connections over scripted transports without a network: every file goes over
// exactly one of them with its description right behind it on the same one, each file's lines
// stand together in the log, a further connection the server refuses costs no file and is logged
// once, a connection lost in the middle of a file fails (or, with the retry box on, resumes) that
// file alone, and a stop ends all three transfers. The same over real servers is in
// run_parallel_real_test.cpp.
#include "run/send_run_fixture.h"

#include "core/describe/description_file.h"
#include "core/log/status_log.h"
#include "platform/transport/transfer_status_texts.h"
#include "support/fake_transport.h"

#include <condition_variable>
#include <mutex>

namespace {

constexpr qint64 kKiB = 1024;
const QString kFolder = QStringLiteral("incoming");
const QString kServer = QStringLiteral("files.example.org");
const QString kTooMany421 = QStringLiteral("Too many connections (2) from this IP");
const QString kTooMany530 = QStringLiteral("Sorry, the maximum number of clients (1) for this user are already connected.");

struct ParallelCase {
    const char* name;
    friend void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }
    int files = 7;
    qint64 size = 40 * kKiB;
    // The server refuses the second and third connection's log-in with this text (none: takes them).
    QString refuseSecond{};
    QString refuseThird{};
    // The server cuts this file's store short (426) on whichever connection stores it.
    QString cutShort{};
    // The connection that stores this file is lost at 20 KiB of it.
    QString dropped{};
    bool retry = false;
    // All three connections are stopped in the middle of their files.
    bool stopDuringThree = false;

    int sent = 0;
    int failed = 0;
    bool done = true;
    // The reason given in the line logged once about a refused connection.
    QString refusal{};
    // What the server takes from now on.
    int allowedAfter = 8;
};

class ParallelRunFixture : public SendRunFixture {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        otherTransport = &fakes[0];
        furtherTransports = {&fakes[1], &fakes[2]};
        connection.server = kServer;
        connection.folder = kFolder;
        connection.guest = true;
        connection.connections = 3;
    }

    // The transport that stored `name`, or -1.
    int storedOn(const QString& name) const
    {
        int on = -1;
        for (int i = 0; i < 3; ++i) {
            if (fakes[i].calls().contains(QStringLiteral("store %1 at 0").arg(name))) {
                EXPECT_EQ(on, -1) << name.toStdString() << " went over two connections";
                on = i;
            }
        }
        return on;
    }

    // Asked on the window's thread while the workers wait: as a press of the stop button.
    void stopFromTheOwner()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run->requestStop(); },
                                  Qt::BlockingQueuedConnection);
    }

    FakeTransport fakes[3];
};

class RunParallel : public ParallelRunFixture, public ::testing::WithParamInterface<ParallelCase> {};
class RunParallelSession : public ParallelRunFixture {};

TEST_P(RunParallel, EachFileOnceWithItsLinesTogether)
{
    const ParallelCase& c = GetParam();
    retry = c.retry;
    retryPause = std::chrono::milliseconds(10);
    QStringList paths;
    for (int i = 0; i < c.files; ++i)
        paths << makeFile(QStringLiteral("f%1.bin").arg(i), c.size);
    enqueue(paths);
    describe(0, QStringLiteral("Отчёты"), QStringLiteral("f0.bin"), QStringLiteral("Первый"));
    describe(3, QStringLiteral("Сметы"), QStringLiteral("f3.bin"), QStringLiteral("Четвёртый"));
    if (!c.stopDuringThree) {
        // Already sent and skipped: neither stored nor counted.
        connection.checked = true;
        queue.setSent(5, true);
    }
    if (!c.refuseSecond.isEmpty())
        fakes[1].refuseConnection(c.refuseSecond);
    if (!c.refuseThird.isEmpty())
        fakes[2].refuseConnection(c.refuseThird);
    for (FakeTransport& fake : fakes) {
        if (!c.cutShort.isEmpty())
            fake.cutStoreShort(c.cutShort);
        if (!c.dropped.isEmpty())
            fake.failStoreAt(c.dropped, 20 * kKiB);
    }
    std::mutex latchMutex;
    std::condition_variable allThree;
    int inTransfer = 0;
    if (c.stopDuringThree) {
        for (FakeTransport& fake : fakes) {
            fake.atByte(64 * kKiB, [&] {
                std::unique_lock lock(latchMutex);
                if (++inTransfer == 3) {
                    // The others go on only once the stop is in place.
                    lock.unlock();
                    stopFromTheOwner();
                    allThree.notify_all();
                    return;
                }
                allThree.wait_for(lock, std::chrono::seconds(20), [&] { return inTransfer == 3; });
            });
        }
    }

    send();

    const QStringList lines = view.logLines();
    const std::string log = lines.join('\n').toStdString();
    const RunTally tally = view.events().back().tally;
    EXPECT_EQ(tally.sent, c.sent) << log;
    EXPECT_EQ(tally.failed, c.failed) << log;
    EXPECT_EQ(view.outcome(), c.done ? QStringLiteral("Работа выполнена.") : QStringLiteral("Передача прервана."));

    for (int i = 0; i < c.files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        const QString description = describe::descriptionRemoteName(name);
        const bool skipped = !c.stopDuringThree && i == 5;
        const bool arrived = !skipped && name != c.cutShort && (name != c.dropped || c.retry) && !c.stopDuringThree;
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(queue.item(i).sent, arrived || skipped);
        const int on = storedOn(name);
        if (skipped || (c.stopDuringThree && on < 0))
            continue;
        ASSERT_GE(on, 0) << log;
        const FakeTransport& fake = fakes[on];
        if (arrived) {
            EXPECT_EQ(fake.file(kFolder, name), readWholeFile(paths[i]));
        }
        // Its lines stand together: the failure right after its reason, the description's lines
        // right after the success.
        const QString success = QStringLiteral("Передача файла %1 завершена успешно!").arg(name);
        const QString failure = QStringLiteral("Не удалось передать файл %1").arg(paths[i]);
        // A file whose connection broke and came back is tried twice: it fails, then goes on.
        const bool resumed = c.retry && name == c.dropped;
        EXPECT_EQ(lines.count(success) + lines.count(failure), resumed ? 2 : 1) << log;
        if (name == c.dropped) {
            EXPECT_EQ(lines.at(lines.indexOf(failure) - 1), FakeTransport::droppedMessage()) << log;
            if (resumed) {
                EXPECT_LT(lines.indexOf(failure), lines.indexOf(success)) << log;
            }
        }
        if (!arrived) {
            EXPECT_GE(lines.indexOf(failure), 1) << log;
            continue;
        }
        if (i == 0 || i == 3) {
            // Beside its file, over the same connection, right after the file and its check.
            const QStringList calls = fake.calls();
            const qsizetype stored = calls.indexOf(QStringLiteral("store %1 at 0").arg(name));
            EXPECT_EQ(calls.mid(stored, 3), (QStringList{QStringLiteral("store %1 at 0").arg(name), QStringLiteral("size ") + name,
                                                         QStringLiteral("store %1 at 0").arg(description)}));
            EXPECT_EQ(fake.file(kFolder, description),
                      describe::descriptionFileBytes(queue.item(i).folder, queue.item(i).description));
            // The file's result, the description's first line, its own store's statuses and
            // its result, with no other file's line among them.
            const qsizetype at = lines.indexOf(success);
            const qsizetype end = lines.indexOf(QStringLiteral("Передача описания завершена"), at);
            ASSERT_GT(end, at + 1) << log;
            EXPECT_EQ(lines.at(at + 1), QStringLiteral("Начата передача файла описания для %1").arg(paths[i])) << log;
            for (const QString& line : lines.mid(at + 2, end - at - 2))
                EXPECT_EQ(line, *status_log::logLineFor(ftp_status::kStartingTransfer)) << log;
        }
    }

    // The first connection's log-in and goodbye as on one connection; the others' only when
    // something goes wrong with them.
    const QString connecting = *status_log::logLineFor(ftp_status::connecting(kServer));
    const bool firstReconnected = c.retry && storedOn(c.dropped) == 0;
    EXPECT_EQ(lines.count(connecting), firstReconnected ? 2 : 1) << log;
    EXPECT_EQ(lines.first(), connecting) << log;
    const QString refusalLine = SendRun::connectionRefusedLine(c.refusal);
    EXPECT_EQ(lines.count(refusalLine), c.refusal.isEmpty() ? 0 : 1) << log;
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Сервер не принял")) && line != refusalLine) << log;
    EXPECT_EQ(servers.connectionsAllowed(kServer, QStringLiteral("Anonymous"), 8), c.allowedAfter);
    for (const FakeTransport& fake : fakes)
        EXPECT_FALSE(const_cast<FakeTransport&>(fake).connected());
    if (c.stopDuringThree) {
        // No further file was begun after the stop.
        for (const FakeTransport& fake : fakes)
            EXPECT_EQ(fake.calls().filter(QStringLiteral("store ")).size(), 1) << fake.calls().join(", ").toStdString();
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunParallel,
    ::testing::Values(
        ParallelCase{.name = "AllArrive", .sent = 6},
        ParallelCase{.name = "OneFileRefused", .cutShort = QStringLiteral("f2.bin"), .sent = 5, .failed = 1},
        ParallelCase{.name = "ThirdConnectionRefused421", .refuseThird = kTooMany421, .sent = 6, .refusal = kTooMany421, .allowedAfter = 2},
        ParallelCase{.name = "FurtherConnectionsRefused530", .refuseSecond = kTooMany530, .refuseThird = kTooMany530,
                     .sent = 6, .refusal = kTooMany530, .allowedAfter = 1},
        ParallelCase{.name = "ConnectionDroppedInItsFile", .dropped = QStringLiteral("f4.bin"), .sent = 5, .failed = 1},
        ParallelCase{.name = "ConnectionDroppedThenResumed", .dropped = QStringLiteral("f4.bin"), .retry = true, .sent = 6},
        ParallelCase{.name = "StopDuringThreeTransfers", .files = 5, .size = 200 * kKiB, .stopDuringThree = true,
                     .failed = 3, .done = false}),
    [](const auto& info) { return std::string(info.param.name); });

// One file waiting opens no further connection; a server that refused one keeps its limit for the
// rest of the program's session.
TEST_F(RunParallelSession, ARefusingServerKeepsItsLimitForTheSession)
{
    connection.connections = 2;
    fakes[1].refuseConnection(kTooMany421);
    enqueue({makeFile(QStringLiteral("a.bin"), 10), makeFile(QStringLiteral("b.bin"), 10),
             makeFile(QStringLiteral("c.bin"), 10)});
    send();
    EXPECT_EQ(servers.connectionsAllowed(kServer, QStringLiteral("Anonymous"), 8), 1);
    EXPECT_EQ(view.events().back().tally.sent, 3);

    const int secondBefore = int(fakes[1].calls().size());
    const int thirdBefore = int(fakes[2].calls().size());
    send();
    EXPECT_EQ(fakes[1].calls().size(), secondBefore);
    EXPECT_EQ(fakes[2].calls().size(), thirdBefore);
    EXPECT_EQ(view.events().back().tally.sent, 3);

    ServerMemory fresh;
    servers.limitConnections(QStringLiteral("other"), QStringLiteral("Anonymous"), 5);
    EXPECT_EQ(servers.connectionsAllowed(QStringLiteral("other"), QStringLiteral("Anonymous"), 3), 3);
    EXPECT_EQ(fresh.connectionsAllowed(kServer, QStringLiteral("Anonymous"), 4), 4);
}

TEST_F(RunParallelSession, OneWaitingFileUsesOneConnection)
{
    enqueue({makeFile(QStringLiteral("only.bin"), 100 * kKiB)});
    send();
    EXPECT_TRUE(fakes[1].calls().isEmpty());
    EXPECT_TRUE(fakes[2].calls().isEmpty());
    EXPECT_EQ(view.events().back().tally.sent, 1);
    // The bar and the labels sum the stores under way: here the one file, whole.
    EXPECT_EQ(view.progressPositions().last(), 100 * kKiB);
    expectEndedCleanly();
}

// A server that cannot be checked is asked about once: the further connections log in with the
// first one's answer. Refused, no further connection is opened and nothing is stored.
class RunParallelTrustAnswer : public ParallelRunFixture, public ::testing::WithParamInterface<TrustAnswerCase> {};

TEST_P(RunParallelTrustAnswer, IsAskedOnceForEveryConnection)
{
    const TrustAnswerCase& c = GetParam();
    UnknownServer unknown;
    unknown.server = kServer + QStringLiteral(":21");
    unknown.fingerprint = QStringLiteral("3A:91:07");
    unknown.reason = QStringLiteral("it is not issued by a trusted authority (self-signed certificate)");
    for (FakeTransport& fake : fakes)
        fake.askTrust(unknown);
    view.answer = c.answer;
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << makeFile(QStringLiteral("t%1.bin").arg(i), 1000);
    enqueue(paths);

    send();

    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_EQ(view.events().back().tally.sent, c.goesOn ? 6 : 0);
    if (c.goesOn) {
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(fakes[i].lastLogin().trustedServers.value(unknown.server), unknown.fingerprint);
    } else {
        EXPECT_TRUE(fakes[1].calls().isEmpty());
        EXPECT_TRUE(fakes[2].calls().isEmpty());
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, RunParallelTrustAnswer, eachTrustAnswer(),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
