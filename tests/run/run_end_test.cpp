// How a run ends: the pause between connection attempts and a stop during it, a stop while the
// server does not answer, failures the run cannot handle itself (log.txt, a description copy),
// and how the run and its owner's thread meet: events in order on the owner's thread, files
// appended during the first attempt, the owner going away during a run.
#include "run/send_run_fixture.h"

#include <QElapsedTimer>
#include <QFile>

#include <functional>
#include <iostream>

namespace {

using Answer = ScriptedFtpServer::Answer;
using Kind = RecordingRunView::Kind;

// How long after a stop the run may still take to end: a wait under way gets the transport's
// 2 s grace, and a busy machine adds its own delays on top. Far below the 60 s deadlines and
// pauses a stop must cut short, so a stop that is not heard still fails.
constexpr qint64 kStopEndsWithinMs = 20000;

// Runs this thread's event loop until everything posted to it so far has been handled: a
// marker posted now is handled after them.
bool handledAllPostedSoFar()
{
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 10000);
}

class RunEndTest : public SendRunFixture {
protected:
    ScriptedFtpServer scripted;
};

TEST_F(RunEndTest, ARetryWaitsBeforeTheNextAttemptAndAStopEndsTheWaitAtOnce)
{
    pointAtScripted(scripted);
    scripted.answerAlways(QStringLiteral("PASS"), Answer::reply(QStringLiteral("530 Not logged in.")));
    retry = true;
    // Long enough that only the stop can end the wait within the test.
    retryPause = std::chrono::seconds(60);
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});
    const QString refusal = QStringLiteral("Неверное имя пользователя или пароль");

    startRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.logLines().contains(refusal); }, 10000));
    // The first attempt is over once the client has closed its connection; half a second
    // after that the run is still waiting: attempts do not follow each other without a pause.
    ASSERT_TRUE(scripted.waitForDisconnect());
    QTest::qWait(500);
    EXPECT_FALSE(view.ended());
    EXPECT_EQ(scripted.connectionCount(), 1) << "attempts must not follow each other without a pause";
    QElapsedTimer sinceStop;
    sinceStop.start();
    run->requestStop();
    ASSERT_TRUE(waitForEnd(std::chrono::seconds(30)));
    const qint64 millisAfterStop = sinceStop.elapsed();

    EXPECT_EQ(scripted.connectionCount(), 1) << "no attempt after the stop";
    EXPECT_LT(millisAfterStop, kStopEndsWithinMs) << "a stop ends the 60 s pause at once";
    EXPECT_EQ(view.logLines().count(refusal), 1);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

TEST_F(RunEndTest, AShortPauseThenTheNextAttemptSucceeds)
{
    pointAtScripted(scripted);
    scripted.answer(QStringLiteral("PASS"), Answer::reply(QStringLiteral("530 Not logged in.")));
    retry = true;
    retryPause = std::chrono::milliseconds(50);
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(scripted.maskedCommands().count(QStringLiteral("USER Anonymous")), 2);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
}

// log.txt cannot be written (a folder of that name, whoever runs the test): the run still ends,
// closes the connection and reports the failure with its exact text.
TEST_F(RunEndTest, ALogFileThatCannotBeSavedIsTheRunsFailure)
{
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("a.bin"), 100000)});
    ASSERT_TRUE(QDir().mkpath(logPath()));

    send();

    EXPECT_TRUE(view.failureText().startsWith(QStringLiteral("Cannot create file"))) << view.failureText().toStdString();
    EXPECT_EQ(view.stopButtonAtEnd(), std::optional<bool>(false));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(scripted.waitForDisconnect());

    // The next run, an ordinary one, ends without a failure.
    ASSERT_TRUE(QDir(logPath()).removeRecursively());
    queue.setSent(0, false);
    send();
    expectEndedCleanly();
    EXPECT_TRUE(queue.item(0).sent);
}

TEST_F(RunEndTest, ADescriptionUploadEndedBy426IsLoggedAsFailed)
{
    pointAtScripted(scripted);
    const QString path = makeFile(QStringLiteral("a.bin"), 100);
    enqueue({path});
    describe(0, QStringLiteral("Папка"), QStringLiteral("a.bin"), QStringLiteral("Описание"));
    scripted.answerTransferEnd(Answer::reply(QStringLiteral("226 Transfer complete.")));
    scripted.answerTransferEnd(Answer::reply(QStringLiteral("426 Connection closed.\n226 Done.")));

    send();

    const QStringList log = view.logLines();
    const qsizetype started = log.indexOf(QStringLiteral("Начата передача файла описания для %1").arg(path));
    ASSERT_GE(started, 0) << log.join('\n').toStdString();
    const QStringList afterStart = log.mid(started);
    EXPECT_TRUE(afterStart.contains(QStringLiteral("Не удалось совершить передачу файла."))) << log.join('\n').toStdString();
    EXPECT_FALSE(afterStart.contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR a.bin.txt")}));
}

// The stop while the server does not answer: the run ends within a few seconds of the stop, as
// after any stop, whichever step the server stalls at.
struct StallCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> stall;
    // True once the client waits at the stalled step.
    std::function<bool(const ScriptedFtpServer&)> waiting;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

bool received(const ScriptedFtpServer& server, const QString& prefix)
{
    for (const QString& command : server.commands())
        if (command.startsWith(prefix))
            return true;
    return false;
}

constexpr qint64 kStalledFileSize = 100;

class StopDuringAStall : public RunEndTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StopDuringAStall, EndsTheRunWithinSecondsOfTheStop)
{
    pointAtScripted(scripted);
    // The client's own deadlines as in the program: only the stop can end the wait early.
    setDeadlines(std::chrono::seconds(60));
    const QString first = makeFile(QStringLiteral("first.bin"), kStalledFileSize);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    enqueue({first, second});
    GetParam().stall(scripted);

    startRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return GetParam().waiting(scripted); }, 10000));
    // The stop comes from this thread while the worker waits for the server.
    QElapsedTimer sinceStop;
    sinceStop.start();
    run->requestStop();
    ASSERT_TRUE(waitForEnd(std::chrono::seconds(30)));
    const qint64 millisAfterStop = sinceStop.elapsed();
    scripted.release();

    EXPECT_LT(millisAfterStop, kStopEndsWithinMs) << "a stalled server held the run after the stop";
    std::cout << "[ figure ] " << GetParam().name << ": the run ended " << millisAfterStop << " ms after the stop\n";
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    // The connection's closing lines are in the log.
    EXPECT_TRUE(view.logLines().contains(QStringLiteral("Отключение завершено."))) << view.logLines().join('\n').toStdString();
    ASSERT_EQ(queue.count(), 2);
    EXPECT_EQ(queue.item(0).localPath, first);
    EXPECT_EQ(queue.item(1).localPath, second);
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_FALSE(received(scripted, QStringLiteral("STOR second.bin")));
    EXPECT_FALSE(received(scripted, QStringLiteral("ABOR"))) << "no data transfer was running";
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StopDuringAStall,
    ::testing::Values(
        StallCase{"Greeting", [](ScriptedFtpServer& s) { s.setGreeting(Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return s.connectionCount() >= 1; }},
        StallCase{"LogIn", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("PASS"), Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("PASS")); }},
        StallCase{"Folder", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("CWD"), Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("CWD")); }},
        StallCase{"Port", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("PORT"), Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("PORT")); }},
        StallCase{"Store", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("STOR"), Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("STOR")); }},
        StallCase{"FinalReply", [](ScriptedFtpServer& s) { s.answerTransferEnd(Answer::stall()); },
                  [](const ScriptedFtpServer& s) {
                      return received(s, QStringLiteral("STOR")) && s.bytesReceived() >= kStalledFileSize;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every event reaches the view on the owner's thread (the one that started the run), none on
// the worker, and in the order the run made them: the stop button first, the end last, each
// store's begin before its transfer and its end after it.
TEST_F(RunEndTest, EventsArriveInOrderOnTheOwnersThread)
{
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("a.bin"), 100000), makeFile(QStringLiteral("b.bin"), 10)});

    send();

    const auto& events = view.events();
    ASSERT_GE(events.size(), 4u);
    for (const auto& e : events)
        EXPECT_EQ(e.thread, QThread::currentThread()) << "event " << static_cast<int>(e.kind);
    EXPECT_EQ(events.front().kind, Kind::StopButton);
    EXPECT_TRUE(events.front().shown);
    EXPECT_EQ(events.back().kind, Kind::Ended);
    EXPECT_EQ(events[events.size() - 2].kind, Kind::StopButton);
    EXPECT_FALSE(events[events.size() - 2].shown);

    // Per item: begun, where it resumes, the transfer, its progress, ended; never interleaved.
    QList<Kind> storeSteps;
    for (const auto& e : events)
        if (e.kind == Kind::StoreBegun || e.kind == Kind::ResumesAt || e.kind == Kind::TransferBegun
            || e.kind == Kind::StoreEnded)
            storeSteps << e.kind;
    const QList<Kind> oneStore{Kind::StoreBegun, Kind::ResumesAt, Kind::TransferBegun, Kind::StoreEnded};
    EXPECT_EQ(storeSteps, oneStore + oneStore);
    // The progress of the first file only grows and reaches its size.
    QList<qint64> positions;
    for (const auto& e : events) {
        if (e.kind == Kind::StoreEnded)
            break;
        if (e.kind == Kind::TransferProgress)
            positions << e.value;
    }
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(positions.contains(100000));
    // The success line of a file follows its store's end.
    qsizetype ended = -1;
    qsizetype success = -1;
    for (qsizetype i = 0; i < static_cast<qsizetype>(events.size()); ++i) {
        if (events[i].kind == Kind::StoreEnded && ended < 0)
            ended = i;
        if (events[i].kind == Kind::Line && events[i].text == QStringLiteral("Передача файла a.bin завершена успешно!"))
            success = i;
    }
    EXPECT_GT(success, ended);
    EXPECT_GE(ended, 0);
}

// Files added while the first connection attempt is still under way join the run: the run reads
// the queue on the owner's thread after the attempt.
TEST_F(RunEndTest, FilesAppendedDuringTheFirstConnectionAttemptJoinTheRun)
{
    pointAtScripted(scripted);
    // The server answers the log-in only after a while: the attempt is under way meanwhile.
    scripted.answer(QStringLiteral("PASS"), Answer::delayed(std::chrono::milliseconds(1500), QStringLiteral("230 Logged in.")));
    const QString early = makeFile(QStringLiteral("early.bin"), 10);
    const QString late = makeFile(QStringLiteral("late.bin"), 20);
    enqueue({early});

    startRun();
    ASSERT_TRUE(scripted.waitForCommand(QStringLiteral("PASS")));
    queue.append(late);
    ASSERT_FALSE(view.logLines().contains(QStringLiteral("Ожидание команд."))) << "the log-in was over before the append";
    ASSERT_TRUE(waitForEnd());

    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR early.bin"), QStringLiteral("STOR late.bin")}));
    EXPECT_TRUE(view.logLines().contains(QStringLiteral("Передача файла late.bin завершена успешно!")));
}

// The owner goes away during a run (the program ends while the server stalls): destroying the
// run stops it and waits for its thread within a few seconds, and nothing reaches the view after.
TEST_F(RunEndTest, DestroyingARunMidwayReturnsWithinSecondsAndDeliversNothingAfter)
{
    pointAtScripted(scripted);
    setDeadlines(std::chrono::seconds(60));
    scripted.answer(QStringLiteral("CWD"), Answer::stall());
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    startRun();
    ASSERT_TRUE(scripted.waitForCommand(QStringLiteral("CWD")));
    // What the run had said by now has reached the view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.count(Kind::StopButton) == 1; }, 10000));
    QElapsedTimer destroying;
    destroying.start();
    run.reset();
    const qint64 millis = destroying.elapsed();
    const std::size_t eventsAtDestruction = view.events().size();
    scripted.release();
    // Whatever the run still posted is dropped: the loop handles everything posted before the
    // run's thread ended, and nothing arrives.
    ASSERT_TRUE(handledAllPostedSoFar());

    EXPECT_LT(millis, kStopEndsWithinMs) << "the owner waited too long for the run's thread";
    EXPECT_EQ(view.events().size(), eventsAtDestruction);
    EXPECT_FALSE(view.ended());
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(received(scripted, QStringLiteral("STOR")));
}

// The tally for the notice at the end: each tried file once, by its last attempt; a file skipped
// as already sent is in neither count.
TEST_F(RunEndTest, TheTallyCountsEachTriedFileByItsLastAttempt)
{
    pointAtScripted(scripted);
    retry = true;
    retryPause = std::chrono::milliseconds(10);
    connection.checked = true;
    // The first store drops the connection: the retry stores the file again, and it arrives.
    scripted.answer(QStringLiteral("STOR"), Answer::drop());
    enqueue({makeFile(QStringLiteral("skipped.bin"), 10), makeFile(QStringLiteral("retried.bin"), 10),
             filesDir.filePath(QStringLiteral("missing.bin"))});
    queue.setSent(0, true);

    send();

    const auto& events = view.events();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().kind, Kind::Ended);
    EXPECT_EQ(events.back().tally.sent, 1);
    EXPECT_EQ(events.back().tally.failed, 1);
    EXPECT_TRUE(view.logLines().contains(QStringLiteral("Передача файла retried.bin завершена успешно!")));
}

// A stop around the connection attempt: run_real_transport_test.cpp, over every transport.

// A server refused on a reconnection inside a store (the certificate then shown is not the one
// trusted, or the user refuses it) ends the run as a refusal at the first connection does: no
// further item, no further attempt, whatever the retry box says; and so in a description's store.
struct RefusedInStoreCase {
    const char* name;
    friend void PrintTo(const RefusedInStoreCase& c, std::ostream* os) { *os << c.name; }
    bool inDescription; // else in the first item's own store
};

class RunRefusedInStore : public SendRunFixture, public ::testing::WithParamInterface<RefusedInStoreCase> {};

TEST_P(RunRefusedInStore, EndsTheRunEvenWithRetry)
{
    class Refused : public TransportError {
    public:
        Refused() : TransportError(QStringLiteral("The server's TLS certificate was rejected: test.")) {}
        bool serverRefused() const override { return true; }
    };
    const RefusedInStoreCase& c = GetParam();
    startServer();
    pointAtServer();
    retry = true;
    retryPause = std::chrono::milliseconds(10);
    const QString first = makeFile(QStringLiteral("first.bin"), 1000);
    const QString second = makeFile(QStringLiteral("second.bin"), 1000);
    enqueue({first, second});
    describe(0, QStringLiteral("Отчёты"), QStringLiteral("first.bin"), QStringLiteral("Описание"));
    // The store's reconnection was refused: the connection is closed and the store raises.
    hooked.afterEachStore([this, &c](const QString& remoteName) {
        if (remoteName == (c.inDescription ? QStringLiteral("first.bin.txt") : QStringLiteral("first.bin"))) {
            transport.disconnect();
            throw Refused();
        }
    });

    send();

    const QStringList lines = view.logLines();
    EXPECT_EQ(lines.count(QStringLiteral("Connecting to 127.0.0.1.")), 1) << lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(QDir(server->uploadDir()).filePath(QStringLiteral("second.bin"))));
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    if (!c.inDescription) {
        EXPECT_TRUE(lines.contains(QStringLiteral("The server's TLS certificate was rejected: test.")));
    } else {
        EXPECT_TRUE(lines.contains(QStringLiteral("Не удалось совершить передачу файла.")));
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, RunRefusedInStore,
                         ::testing::Values(RefusedInStoreCase{"itemStore", false},
                                           RefusedInStoreCase{"descriptionStore", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
