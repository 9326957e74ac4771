// The exact dialogue a run leads and how it meets faults, against the scripted FTP server: a stop
// in the middle of a file, files appended during a run, unnamed items, passive mode after a
// fallback, final replies that cut a store short, refused folders and retries.
#include "run/send_run_fixture.h"

namespace {

using Answer = ScriptedFtpServer::Answer;
using Kind = RecordingRunView::Kind;

class RunDialogueTest : public SendRunFixture {
protected:
    QStringList lastConnectionFromCwd() const { return fromLastCwd(scripted); }

    ScriptedFtpServer scripted;
};

TEST_F(RunDialogueTest, StopInTheMiddleOfAFileAbortsItAndEndsTheRun)
{
    pointAtScripted(scripted);
    const QString big = makeFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
    const QString next = makeFile(QStringLiteral("next.bin"), 10);
    enqueue({big, next});
    // The stop comes while the first piece of the file is on its way.
    hooked.atFirstProgress(1, [this] { run->requestStop(); });

    send();

    EXPECT_TRUE(scripted.waitForCommand(QStringLiteral("ABOR")));
    const QStringList log = view.logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Connection Closed Gracefully."))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Не удалось передать файл %1").arg(big)));
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("next.bin")));
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")), QStringList{QStringLiteral("STOR big.bin")});
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

// A stop from the owner's thread while bytes of the file are still on their way to it: the
// transfer is aborted, and no progress reaches the view after the stop (the window has emptied
// its bar by then).
TEST_F(RunDialogueTest, AfterAStopFromTheOwnerNoProgressReachesTheView)
{
    pointAtScripted(scripted);
    // The server stops reading after 1 MiB, and the file is longer than that plus what the link
    // can hold: it is still on its way when the stop comes, however late the owner's thread acts.
    ScriptedFtpServer::DataPlan slow;
    slow.pauseAfterBytes = 1024 * 1024;
    scripted.setDataPlan(slow);
    enqueue({makeFile(QStringLiteral("big.bin"), 2 * slow.pauseAfterBytes + ScriptedFtpServer::bytesTheLinkCanHold())});
    std::size_t eventsAtStop = 0;
    view.duringFirstTransfer([&] {
        eventsAtStop = view.events().size();
        run->requestStop();
    });

    send();

    EXPECT_TRUE(scripted.waitForCommand(QStringLiteral("ABOR")));
    ASSERT_GT(eventsAtStop, 0u);
    for (std::size_t i = eventsAtStop; i < view.events().size(); ++i)
        EXPECT_NE(view.events()[i].kind, Kind::TransferProgress) << "progress at event " << i << " after the stop";
    EXPECT_EQ(view.progressPositions().size(), 1);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    expectEndedCleanly();
}

TEST_F(RunDialogueTest, AFileAppendedDuringATransferWaitsForTheNextRun)
{
    pointAtScripted(scripted);
    const QString first = makeFile(QStringLiteral("first.bin"), 300000);
    const QString dropped = makeFile(QStringLiteral("dropped.bin"), 5);
    enqueue({first});
    // A drop lands at the end; this run has already counted its items.
    view.duringFirstTransfer([&] { queue.append(dropped); });

    send();

    ASSERT_EQ(queue.count(), 2);
    EXPECT_EQ(queue.item(1).localPath, dropped);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")), QStringList{QStringLiteral("STOR first.bin")});
}

TEST_F(RunDialogueTest, TheWireDialogueOfAGuestRunWithAnUnnamedItem)
{
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("named.bin"), 3), makeFile(QStringLiteral("unnamed.bin"), 4)});
    describe(1, kFolderPlaceholder, QString(), kDescriptionPlaceholder);

    send();

    EXPECT_EQ(scripted.maskedCommands(),
              (QStringList{QStringLiteral("USER Anonymous"), QStringLiteral("PASS Guestpass"),
                           QStringLiteral("TYPE I"), QStringLiteral("SYST"),
                           QStringLiteral("CWD incoming"), QStringLiteral("PORT *"),
                           QStringLiteral("STOR named.bin"), QStringLiteral("PORT *"),
                           QStringLiteral("STOU")}));
    EXPECT_TRUE(scripted.waitForDisconnect());
    EXPECT_TRUE(queue.item(1).sent);
}

// Active mode failed once with a server: it would fail again (and cost a wait each time), so
// every later run to that server text and account starts in passive mode; another account starts
// in active mode as before.
TEST_F(RunDialogueTest, AfterAFallbackLaterRunsToTheServerStartInPassiveMode)
{
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("a.bin"), 3000)});
    scripted.answer(QStringLiteral("PORT"), Answer::reply(QStringLiteral("500 Illegal PORT command.")));

    send();
    ASSERT_TRUE(queue.item(0).sent);
    ASSERT_TRUE(view.logLines().contains(QStringLiteral("Switching to passive mode.")));
    EXPECT_TRUE(servers.startsPassive(scripted.host(), QStringLiteral("Anonymous")));

    send();
    EXPECT_TRUE(scripted.waitForDisconnect());
    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{QStringLiteral("CWD incoming"), QStringLiteral("PASV"),
                                                    QStringLiteral("STOR a.bin")}));

    connection.guest = false;
    connection.name = QStringLiteral("someone");
    connection.password = QStringLiteral("secret");
    send();
    EXPECT_TRUE(scripted.waitForDisconnect());
    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{QStringLiteral("CWD incoming"), QStringLiteral("PORT *"),
                                                    QStringLiteral("STOR a.bin")}));
    EXPECT_FALSE(servers.startsPassive(scripted.host(), QStringLiteral("someone")));
}

TEST_F(RunDialogueTest, ARefusedPortSwitchesToPassiveAndTheItemArrives)
{
    pointAtScripted(scripted);
    scripted.answer(QStringLiteral("PORT"), Answer::reply(QStringLiteral("500 Illegal PORT command.")));
    const QString path = makeFile(QStringLiteral("a.bin"), 5000);
    enqueue({path});

    send();

    const QStringList log = view.logLines();
    const qsizetype switched = log.indexOf(QStringLiteral("Switching to passive mode."));
    ASSERT_GE(switched, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.indexOf(QStringLiteral("Передача файла a.bin завершена успешно!")), switched + 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(queue.item(0).sent);
    ASSERT_FALSE(scripted.uploads().isEmpty());
    EXPECT_EQ(scripted.uploads().last().data, readWholeFile(path));
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunDialogueTest, AFinalReply426IsAFailedItemAndTheRunGoesOn)
{
    pointAtScripted(scripted);
    scripted.answerTransferEnd(Answer::reply(QStringLiteral("426 Connection closed.\n226 Done.")));
    const QString cut = makeFile(QStringLiteral("a.bin"), 100);
    enqueue({cut, makeFile(QStringLiteral("b.bin"), 100)});
    describe(0, QStringLiteral("Папка"), QStringLiteral("a.bin"), QStringLiteral("Описание"));

    send();

    const QStringList log = view.logLines();
    const qsizetype aborted = log.indexOf(QStringLiteral("Transfer aborted"));
    ASSERT_GE(aborted, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.at(aborted + 1), QStringLiteral("Не удалось передать файл %1").arg(cut));
    EXPECT_FALSE(log.contains(QStringLiteral("Передача файла a.bin завершена успешно!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Передача файла b.bin завершена успешно!")));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    // No description file follows a file that did not arrive.
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR b.bin")}));
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunDialogueTest, ARefusedFolderWithRetryReconnectsForEachAttempt)
{
    pointAtScripted(scripted);
    retry = true;
    retryPause = std::chrono::milliseconds(50);
    scripted.answer(QStringLiteral("CWD"), Answer::reply(QStringLiteral("550 No such folder.")));
    scripted.answer(QStringLiteral("CWD"), Answer::reply(QStringLiteral("550 No such folder.")));
    enqueue({makeFile(QStringLiteral("a.bin"), 100)});

    send();

    EXPECT_EQ(view.logLines().count(QStringLiteral("No such folder.")), 2);
    EXPECT_EQ(scripted.maskedCommands().count(QStringLiteral("USER Anonymous")), 3);
    EXPECT_GE(scripted.connectionCount(), 3);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
}

} // namespace
