// Send runs end to end against a real FTP server started by the test: bytes on disk, sent marks,
// the log and log.txt.
#include "run/send_run_fixture.h"

#include <QFile>

namespace {

using Kind = RecordingRunView::Kind;

// Each test prepares a server or a closed port, fills in the fixture's connection and queue, and
// lets send() run the whole job on a worker thread while this thread spins its event loop.
// Settings are copied when a run starts, so changes to connection or retry must come before
// send(). The view is cleared at each start and so shows the latest run alone, while the fixture's
// log keeps growing and is what log.txt is compared with. The queue also outlives a run, so sent
// marks carry over to the next one.
class SendRunTest : public SendRunFixture {};

// The empty file goes second, so the checks also show that zero bytes still make a complete store
// with its own log lines and mark.
TEST_F(SendRunTest, GuestRunStoresEveryFileMarksItAndLogsTheRun)
{
    startServer();
    pointAtServer();
    const QString small = makeFile(QStringLiteral("small.bin"), 50000);
    const QString empty = makeFile(QStringLiteral("empty.bin"), 0);
    enqueue({small, empty});

    send();

    EXPECT_EQ(uploaded(QStringLiteral("small.bin")), readWholeFile(small));
    EXPECT_EQ(uploaded(QStringLiteral("empty.bin")), QByteArray());
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    // Each item's name shows while it goes, then the outcome.
    EXPECT_EQ(view.outcomes(), (QStringList{QStringLiteral("small.bin"), QStringLiteral("empty.bin"),
                                            QStringLiteral("Работа выполнена.")}));

    // The whole list is compared, so an extra, missing or reordered line fails the test. Each file
    // adds two lines, and the disconnect lines come once, after the last file.
    const QStringList expectedLog = {
        QStringLiteral("Connecting to 127.0.0.1."),
        QStringLiteral("Соединение установлено."),
        QStringLiteral("Ожидание команд."),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла small.bin завершена успешно!"),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла empty.bin завершена успешно!"),
        QStringLiteral("Идёт отключение от сервера..."),
        QStringLiteral("Отключение завершено."),
    };
    EXPECT_EQ(view.logLines(), expectedLog);
    EXPECT_EQ(view.lastLineLabel(), QStringLiteral("Отключение завершено."));
    expectLogFileMatchesLog();
    expectEndedCleanly();
    // The bar follows the 50000-byte file to its end.
    ASSERT_FALSE(view.progressPositions().isEmpty());
    // empty.bin is stored after small.bin, yet the last recorded position is still 50000, so the
    // empty file must not add a position of its own.
    EXPECT_EQ(view.progressPositions().last(), 50000);
    EXPECT_EQ(view.count(Kind::StoreBegun), 2);
    EXPECT_EQ(view.count(Kind::StoreEnded), 2);
}

// Three runs share one queue and one server folder; each step relies on the marks and files the
// previous one left.
TEST_F(SendRunTest, UserLogInAndTheSkipSentSwitch)
{
    RealFtpServer::Options options;
    options.user = QStringLiteral("ivan");
    options.password = QStringLiteral("parol-1");
    startServer(options);
    pointAtServer(/*guest=*/false);
    connection.name = QStringLiteral("ivan");
    connection.password = QStringLiteral("parol-1");
    const QString first = makeFile(QStringLiteral("first.bin"), 70000);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    enqueue({first, second});

    send();
    // These two checks stop the test on failure, because the next run is meaningless unless the
    // first file was stored and marked.
    ASSERT_EQ(uploaded(QStringLiteral("first.bin")), readWholeFile(first));
    ASSERT_TRUE(queue.item(0).sent);

    // Skip-sent on: an already marked item is passed over without a line of its own.
    QFile::remove(QDir(server->uploadDir()).filePath(QStringLiteral("first.bin")));
    // With both copies gone from the server, whatever is found there after the next run was put
    // there by that run.
    QFile::remove(QDir(server->uploadDir()).filePath(QStringLiteral("second.bin")));
    // Both items were marked by the first run. Clearing index 1 leaves first.bin to be skipped and
    // second.bin to be sent.
    queue.setSent(1, false);
    connection.checked = true;
    send();
    EXPECT_FALSE(QFile::exists(QDir(server->uploadDir()).filePath(QStringLiteral("first.bin"))));
    EXPECT_EQ(uploaded(QStringLiteral("second.bin")), readWholeFile(second));
    const QStringList secondRun = view.logLines();
    EXPECT_FALSE(secondRun.join('\n').contains(QStringLiteral("first.bin")));
    EXPECT_TRUE(secondRun.contains(QStringLiteral("Передача файла second.bin завершена успешно!")));

    // Skip-sent off: every item goes again.
    connection.checked = false;
    // Both items are marked by now, so first.bin can only reappear on the server if the marks are
    // ignored.
    send();
    EXPECT_EQ(uploaded(QStringLiteral("first.bin")), readWholeFile(first));
    // log.txt holds every line of every run so far.
    expectLogFileMatchesLog();
}

// The fixture's retry stays false here, so a single refused log-in is enough to end the run.
TEST_F(SendRunTest, WrongPasswordWithoutRetryEndsTheRunAndLogsTheRefusal)
{
    RealFtpServer::Options options;
    options.user = QStringLiteral("ivan");
    options.password = QStringLiteral("right");
    startServer(options);
    pointAtServer(/*guest=*/false);
    connection.name = QStringLiteral("ivan");
    connection.password = QStringLiteral("wrong-секрет");
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    const QStringList log = view.logLines();
    // Guards the indexing below: with five lines, mid(2, 2) takes the third and fourth, and last()
    // is the fifth.
    ASSERT_GE(log.size(), 5);
    // The client's own statuses of a failed log-in, then the refusal as one line.
    EXPECT_EQ(log.mid(log.size() - 3, 2),
              (QStringList{QStringLiteral("Идёт отключение от сервера..."),
                           QStringLiteral("Отключение завершено.")}));
    EXPECT_EQ(log.last(), QStringLiteral("Authentication failed."));
    EXPECT_EQ(view.lastLineLabel(), log.last());
    // log.txt is written in Windows-1251, so the password is encoded the same way before the
    // search; its Cyrillic part in UTF-8 bytes would not match even if it had been logged.
    EXPECT_FALSE(readWholeFile(logPath()).contains(cp1251::encode(QStringLiteral("wrong-секрет"))));
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

TEST_F(SendRunTest, RetryAgainstARefusedPortGoesOnUntilAStop)
{
    // A port nobody listens on: every attempt is refused at once.
    quint16 closedPort = 0;
    {
        // The probe lends a port number that was just in use by this test. Leaving the block
        // destroys it, so nothing listens there when the run connects.
        ScriptedFtpServer probe;
        closedPort = probe.port();
    }
    connection.server = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    retry = true;
    // Shorter than the fixture's one second, so that three failed attempts pass quickly.
    retryPause = std::chrono::milliseconds(50);
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    // The stop comes from this thread once three attempts have failed.
    const QString refusal = QStringLiteral("Socket Error # 111Connection refused.");
    // run is not created until send() starts it, so the lambda captures this and reads the pointer
    // only when it fires.
    view.onFirst(Kind::Status, [this] { run->requestStop(); },
                 [&](const RecordingRunView::Event&) { return view.logLines().count(refusal) >= 3; });
    send();

    // At least three, not exactly three: requestStop() only asks, and another attempt may be
    // refused before the worker notices.
    EXPECT_GE(view.logLines().count(refusal), 3);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

// A missing local file costs only its own item: the connection stays in use for the next one.
TEST_F(SendRunTest, ALocalFileDeletedAfterQueuingFailsAloneAndTheRunGoesOn)
{
    startServer();
    pointAtServer();
    const QString gone = makeFile(QStringLiteral("gone.bin"), 100);
    const QString kept = makeFile(QStringLiteral("kept.bin"), 100);
    enqueue({gone, kept});
    // Removed after queuing, so the path is still in the queue and the run discovers the loss
    // itself.
    QFile::remove(gone);

    send();

    const QStringList log = view.logLines();
    const qsizetype failure = log.indexOf(QStringLiteral("Не удалось передать файл %1").arg(gone));
    // indexOf gives -1 when the line is missing, and 0 would leave no line before it for the check
    // of the reason below.
    ASSERT_GE(failure, 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.at(failure - 1),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(gone));
    EXPECT_TRUE(log.contains(QStringLiteral("Передача файла kept.bin завершена успешно!")));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    // The outcome reads as completed despite the failed item; only the missing sent mark and the
    // log tell them apart.
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
}

// With nothing to send the run still logs in and disconnects, so the log is that of a normal run
// without the two lines per file.
TEST_F(SendRunTest, AnEmptyQueueConnectsAndEnds)
{
    startServer();
    pointAtServer();

    send();

    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    EXPECT_EQ(view.logLines(),
              (QStringList{QStringLiteral("Connecting to 127.0.0.1."),
                           QStringLiteral("Соединение установлено."),
                           QStringLiteral("Ожидание команд."),
                           QStringLiteral("Идёт отключение от сервера..."),
                           QStringLiteral("Отключение завершено.")}));
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

} // namespace
