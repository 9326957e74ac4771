// A run on three connections over scripted transports without a network: every file goes over
// exactly one of them with its description right behind it on the same one, each file's lines
// stand together in the log, a further connection the server refuses with its own "too many"
// reply costs no file and is logged once (any other failure of it is that connection's own), a
// connection lost in the middle of a file fails (or, with the retry box on, resumes) that file
// alone, two files with one server name never go at once, a trust question on one connection
// holds up no other, and a stop ends all three transfers. The same over real servers is in
// run_parallel_real_test.cpp.
#include "run/send_run_fixture.h"

#include "core/describe/description_file.h"
#include "core/log/status_log.h"
#include "core/run/lane.h"
#include "platform/transport/transfer_status_texts.h"
#include "support/fake_transport.h"

#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    // The server refuses the second and third connection's log-in with this text (none: takes them),
    // as a reply with this code (0: a failure of the connection itself, a timeout say).
    QString refuseSecond{};
    QString refuseThird{};
    int refuseCode = 421;
    // The server cuts this file's store short (426) on whichever connection stores it.
    QString cutShort{};
    // The connection that stores this file is lost at 20 KiB of it.
    QString dropped{};
    // The connection that lost it fails its first attempt to connect again.
    bool reconnectFailsOnce = false;
    bool retry = false;
    // All three connections are stopped in the middle of their files.
    bool stopDuringThree = false;

    int sent = 0;
    int failed = 0;
    bool done = true;
    // The reason given in the line logged once about a refused connection.
    QString refusal{};
    // The reason given in the line a further connection logs about its own failure.
    QString laneFailure{};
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
        // Three connections to one server.
        fakes[1].shareServerWith(fakes[0]);
        fakes[2].shareServerWith(fakes[0]);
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
        fakes[1].refuseConnection(c.refuseSecond, c.refuseCode);
    if (!c.refuseThird.isEmpty())
        fakes[2].refuseConnection(c.refuseThird, c.refuseCode);
    // The link drops once, whichever connection stores the file.
    if (!c.dropped.isEmpty())
        fakes[0].failStoreAt(c.dropped, 20 * kKiB);
    for (FakeTransport& fake : fakes) {
        if (!c.cutShort.isEmpty())
            fake.cutStoreShort(c.cutShort);
        if (c.reconnectFailsOnce) {
            fake.beforeEachConnect([&fake, attempts = 0]() mutable {
                if (++attempts == 2)
                    fake.refuseConnection(QStringLiteral("Connection refused."));
            });
        }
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
        // A file whose connection broke and came back is tried twice: it fails, then goes on
        // (over that connection or another).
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

    // The first connection's log-in and goodbye as on one connection (once per attempt); the
    // others' only when something goes wrong with them.
    const QString connecting = *status_log::logLineFor(ftp_status::connecting(kServer));
    EXPECT_EQ(lines.count(connecting), fakes[0].calls().filter(QStringLiteral("connect ")).size()) << log;
    EXPECT_EQ(lines.first(), connecting) << log;
    const QString refusalLine = SendRun::connectionRefusedLine(c.refusal);
    EXPECT_EQ(lines.count(refusalLine), c.refusal.isEmpty() ? 0 : 1) << log;
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Сервер не принял")) && line != refusalLine) << log;
    if (!c.laneFailure.isEmpty()) {
        EXPECT_TRUE(lines.contains(Lane::connectionFailedLine(c.laneFailure))) << log;
    }
    // The goodbye is the first connection's, last (unless that connection was lost and not made
    // again), and once unless a connection was lost in a file (its file's lines say so).
    if (fakes[0].calls().constLast() == QStringLiteral("disconnect")) {
        EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("Идёт отключение от сервера..."),
                                                            QStringLiteral("Отключение завершено.")}))
            << log;
    }
    if (c.dropped.isEmpty()) {
        EXPECT_EQ(lines.count(QStringLiteral("Отключение завершено.")), 1) << log;
    }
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
                     .refuseCode = 530, .sent = 6, .refusal = kTooMany530, .allowedAfter = 1},
        // A timeout is no limit of the server's: logged as the connection's own failure and
        // not remembered.
        ParallelCase{.name = "FurtherLogInTimesOut", .refuseSecond = QStringLiteral("Read timed out."), .refuseCode = 0,
                     .sent = 6, .laneFailure = QStringLiteral("Read timed out.")},
        ParallelCase{.name = "ConnectionDroppedInItsFile", .dropped = QStringLiteral("f4.bin"), .sent = 5, .failed = 1},
        ParallelCase{.name = "ConnectionDroppedThenResumed", .dropped = QStringLiteral("f4.bin"), .retry = true, .sent = 6},
        ParallelCase{.name = "ConnectionDroppedAndItsReconnectFailsOnce", .dropped = QStringLiteral("f4.bin"),
                     .reconnectFailsOnce = true, .retry = true, .sent = 6},
        ParallelCase{.name = "StopDuringThreeTransfers", .files = 5, .size = 200 * kKiB, .stopDuringThree = true,
                     .failed = 3, .done = false}),
    [](const auto& info) { return std::string(info.param.name); });

// One file waiting opens no further connection; a server that refused one keeps its limit for the
// rest of the program's session.
TEST_F(RunParallelSession, ARefusingServerKeepsItsLimitForTheSession)
{
    connection.connections = 2;
    fakes[1].refuseConnection(kTooMany421, 421);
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

// Polls `done` on a lane's thread (inside a transport's hook) until it holds or 20 s pass.
bool waitOnLane(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two queued files that the server keeps under one name: the second waits until the first (with
// its description) has ended, while the other connections store the rest; the server ends up
// with the later file whole, and both are marked.
struct OneNameCase {
    const char* name;
    friend void PrintTo(const OneNameCase& c, std::ostream* os) { *os << c.name; }
    // The first file's remote name; described, its description goes to "<name>.txt".
    QString firstName;
    bool firstDescribed;
    // The later file's remote name, the same server file as the first's or its description's.
    QString laterName;
};

class RunParallelOneName : public ParallelRunFixture, public ::testing::WithParamInterface<OneNameCase> {};

TEST_P(RunParallelOneName, TheLaterFileArrivesWhole)
{
    const OneNameCase& c = GetParam();
    ASSERT_TRUE(QDir(filesDir.path()).mkdir(QStringLiteral("b")));
    const QString first = makeFile(QStringLiteral("first.bin"), 96 * kKiB);
    const QString later = filesDir.filePath(QStringLiteral("b/later.bin"));
    writeWholeFile(later, QByteArray(64 * kKiB, 'L'));
    const QString other1 = makeFile(QStringLiteral("o1.bin"), 50 * kKiB);
    const QString other2 = makeFile(QStringLiteral("o2.bin"), 60 * kKiB);
    enqueue({first, later, other1, other2});
    describe(0, c.firstDescribed ? QStringLiteral("Отчёты") : kFolderPlaceholder, c.firstName,
             c.firstDescribed ? QStringLiteral("Первый") : kDescriptionPlaceholder);
    describe(1, kFolderPlaceholder, c.laterName, kDescriptionPlaceholder);
    // The first connection holds in the middle of the first file until the others have stored
    // the rest, or until one of them begins the later file beside it.
    std::atomic<bool> laterBeganBeside{false};
    fakes[0].atByte(32 * kKiB, [&] {
        waitOnLane([&] {
            for (int i = 1; i < 3; ++i) {
                if (fakes[i].calls().contains(QStringLiteral("store %1 at 0").arg(c.laterName)))
                    laterBeganBeside = true;
            }
            return laterBeganBeside || (fakes[0].file(kFolder, QStringLiteral("o1.bin")).size() == 50 * kKiB
                                        && fakes[0].file(kFolder, QStringLiteral("o2.bin")).size() == 60 * kKiB);
        });
    });

    send();

    const std::string log = view.logLines().join('\n').toStdString();
    EXPECT_FALSE(laterBeganBeside) << log;
    EXPECT_EQ(fakes[0].file(kFolder, c.laterName), readWholeFile(later)) << log;
    if (!c.firstDescribed && c.firstName != c.laterName) {
        EXPECT_EQ(fakes[0].file(kFolder, c.firstName), readWholeFile(first));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.item(i).sent) << i << log;
    EXPECT_EQ(view.events().back().tally.sent, 4);
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunParallelOneName,
    ::testing::Values(OneNameCase{"twoFilesOneName", QStringLiteral("same.bin"), false, QStringLiteral("same.bin")},
                      OneNameCase{"differentCase", QStringLiteral("Same.bin"), false, QStringLiteral("same.BIN")},
                      OneNameCase{"aFileAndAnotherFilesDescription", QStringLiteral("x"), true, QStringLiteral("x.txt")}),
    [](const auto& info) { return std::string(info.param.name); });

// While the user reads a trust question that one connection asked, another goes on storing.
TEST_F(RunParallelSession, ATrustQuestionHoldsUpOnlyTheConnectionThatAsked)
{
    UnknownServer unknown;
    unknown.server = kServer + QStringLiteral(":21");
    unknown.fingerprint = QStringLiteral("3A:91:07");
    unknown.reason = QStringLiteral("it is not issued by a trusted authority (self-signed certificate)");
    // The further connections meet a server the first one did not ask about.
    fakes[1].askTrust(unknown);
    fakes[2].askTrust(unknown);
    view.answer = 0;
    QStringList paths;
    for (int i = 0; i < 8; ++i)
        paths << makeFile(QStringLiteral("q%1.bin").arg(i), 40 * kKiB);
    enqueue(paths);
    // The first connection's first file waits until the question is up; while it is, the first
    // connection stores two more files.
    std::atomic<bool> asked{false};
    fakes[0].atByte(32 * kKiB, [&] { waitOnLane([&] { return asked.load(); }); });
    bool storedWhileAsked = false;
    view.onFirst(RecordingRunView::Kind::Question, [&] {
        asked = true;
        storedWhileAsked = QTest::qWaitFor([&] { return fakes[0].calls().filter(QStringLiteral("store ")).size() >= 3; }, 20000);
    });

    send();

    EXPECT_TRUE(storedWhileAsked) << view.logLines().join('\n').toStdString();
    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_EQ(view.events().back().tally.sent, 8);
    expectEndedCleanly();
}

// A checksum the server never answered (the transport made the connection anew): the file
// counts as sent only when the new connection tells its copy's size and it matches.
struct UnansweredChecksumCase {
    const char* name;
    friend void PrintTo(const UnansweredChecksumCase& c, std::ostream* os) { *os << c.name; }
    // What SIZE answers on the new connection; none: the size of the server's copy.
    std::optional<qint64> toldSize;
    bool sent;
};

class RunUnansweredChecksum : public ParallelRunFixture, public ::testing::WithParamInterface<UnansweredChecksumCase> {};

TEST_P(RunUnansweredChecksum, IsFollowedBySizeOnTheNewConnection)
{
    const UnansweredChecksumCase& c = GetParam();
    connection.verify = true;
    fakes[0].neverAnswerChecksums();
    if (c.toldSize)
        fakes[0].tellSizes(QStringLiteral("f.bin"), {*c.toldSize});
    enqueue({makeFile(QStringLiteral("f.bin"), 10 * kKiB)});

    send();

    const std::string log = view.logLines().join('\n').toStdString();
    EXPECT_EQ(fakes[0].calls().filter(QRegularExpression(QStringLiteral("^(store|checksum|size) "))),
              (QStringList{QStringLiteral("store f.bin at 0"), QStringLiteral("checksum f.bin"), QStringLiteral("size f.bin")}))
        << log;
    EXPECT_EQ(queue.item(0).sent, c.sent) << log;
    EXPECT_EQ(view.events().back().tally.sent, c.sent ? 1 : 0);
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Cases, RunUnansweredChecksum,
                         ::testing::Values(UnansweredChecksumCase{"sizeMatches", std::nullopt, true},
                                           UnansweredChecksumCase{"sizeDiffers", 5, false},
                                           UnansweredChecksumCase{"sizeNotTold", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
