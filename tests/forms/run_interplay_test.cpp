// What the window does while a run is under way, and the exact dialogue it leads, against the
// scripted FTP server.
#include "forms/send_run_fixture.h"

#include <QAction>
#include <QMenu>

namespace {

// Drives complete send runs against a scripted FTP server and compares what the server received
// with what the window shows. Each test creates the windows, points them at the server, queues
// files, scripts the server's departures from its normal answers and then calls send(), which
// comes back when the run is over. Whatever has to happen during a run is therefore handed to
// duringFirstTransfer beforehand. The results are read from three places that must agree: the
// server's command list, the log lines and the sent marks in the queue.
class RunInterplayTest : public SendRunTest {
protected:
    ScriptedFtpServer scripted;
};

TEST_F(RunInterplayTest, StopInTheMiddleOfAFileAbortsItAndEndsTheRun)
{
    createWindows();
    pointAtScripted(scripted);
    // 8 MiB, so the upload is still under way when the stop button is clicked; a file of a few
    // bytes could be gone before the click and there would be nothing left to abort.
    const QString big = makeFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
    const QString next = makeFile(QStringLiteral("next.bin"), 10);
    addThroughDialog({big, next});
    duringFirstTransfer([this] { QTest::mouseClick(form1->Button11, Qt::LeftButton); });

    send();

    // Waits for the command instead of looking once, because the server may take it in after the
    // client's run has already ended.
    EXPECT_TRUE(scripted.waitForCommand(QStringLiteral("ABOR")));
    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Connection Closed Gracefully."))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Не удалось передать файл %1").arg(big)));
    // The lines are joined first so that this searches inside them: contains() on the list itself
    // compares whole entries and would miss a longer line that mentions next.bin.
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("next.bin")));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    EXPECT_FALSE(form1->Queue.item(1).sent);
    EXPECT_EQ(form1->BarPosition(), 0);
    // filter() keeps the commands containing STOR, so the exact list also proves that the second
    // file was never offered to the server.
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              QStringList{QStringLiteral("STOR big.bin")});
    expectIdleControls();
    expectLogFileMatchesList();
}

TEST_F(RunInterplayTest, DuringARunTheQueueCannotBeEditedButDropsAreAppended)
{
    createWindows();
    pointAtScripted(scripted);
    const QString first = makeFile(QStringLiteral("first.bin"), 300000);
    const QString dropped = makeFile(QStringLiteral("dropped.bin"), 5);
    addThroughDialog({first});
    // Set at the end of the action below. If the action never ran, its expectations would be
    // skipped silently and the test would pass without having tested anything.
    bool checked = false;
    // Capturing the locals by reference is sound here because the action runs inside send(), while
    // this function is still active.
    duringFirstTransfer([&] {
        // The popup opens on a right-click with both entries unavailable.
        QTest::mouseClick(form1->SG->viewport(), Qt::RightButton, {}, QPoint(20, 5));
        EXPECT_TRUE(form1->PopupMenu2->isVisible());
        EXPECT_FALSE(form1->MenuItem5->isEnabled());
        EXPECT_FALSE(form1->MenuItem6->isEnabled());
        form1->PopupMenu2->close();
        // The editor does not open, and a click enables no move button.
        QTest::mouseDClick(form1->SG->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        // The editor would show up as the active modal widget, so a null pointer right after the
        // double click means that none was opened.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        QTest::mouseClick(form1->SG->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        EXPECT_FALSE(form1->SpeedButton1->isEnabled());
        EXPECT_FALSE(form1->SpeedButton4->isEnabled());
        // A drop lands at the end; this run has already counted its items.
        form1->DropFiles({dropped});
        checked = true;
    });

    send();

    ASSERT_TRUE(checked);
    // An assertion, not an expectation: item(1) below exists only if the drop was appended.
    ASSERT_EQ(form1->Queue.count(), 2);
    EXPECT_EQ(form1->Queue.item(1).localPath, dropped);
    EXPECT_TRUE(form1->Queue.item(0).sent);
    // The dropped file stays in the queue unsent, ready for a later run, because the number of
    // items was fixed when this run began.
    EXPECT_FALSE(form1->Queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              QStringList{QStringLiteral("STOR first.bin")});
    // After the run the popup entries are available again.
    QTest::mouseClick(form1->SG->viewport(), Qt::RightButton, {}, QPoint(20, 5));
    EXPECT_TRUE(form1->MenuItem5->isEnabled());
    EXPECT_TRUE(form1->MenuItem6->isEnabled());
    form1->PopupMenu2->close();
}

TEST_F(RunInterplayTest, TheWireDialogueOfAGuestRunWithAnUnnamedItem)
{
    createWindows();
    pointAtScripted(scripted);
    addThroughDialog({makeFile(QStringLiteral("named.bin"), 3), makeFile(QStringLiteral("unnamed.bin"), 4)});
    // Empties the remote name of the second item and keeps both placeholders. With no name to
    // store under, the client sends STOU, which leaves the choice of name to the server, where the
    // first item gives STOR named.bin.
    form1->Queue.replaceTexts(1, form1->Queue.item(1).localPath, kFolderPlaceholder, QString(),
                              kDescriptionPlaceholder);

    send();

    // The whole dialogue is compared in order. Log-in, type, system query and folder change occur
    // once per run, while each upload has a PORT of its own; its argument differs from run to run
    // and is masked as an asterisk.
    EXPECT_EQ(scripted.maskedCommands(),
              (QStringList{QStringLiteral("USER Anonymous"), QStringLiteral("PASS Guestpass"),
                           QStringLiteral("TYPE I"), QStringLiteral("SYST"),
                           QStringLiteral("CWD incoming"), QStringLiteral("PORT *"),
                           QStringLiteral("STOR named.bin"), QStringLiteral("PORT *"),
                           QStringLiteral("STOU")}));
    EXPECT_TRUE(scripted.waitForDisconnect());
    EXPECT_TRUE(form1->Queue.item(1).sent);
}

// Active mode failed once with a server: it would fail again (and cost a wait each time), so
// every later run to that server text and account starts in passive mode; another account starts
// in active mode as before.
TEST_F(RunInterplayTest, AfterAFallbackLaterRunsToTheServerStartInPassiveMode)
{
    createWindows();
    pointAtScripted(scripted);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 3000)});
    // The scripted answer serves a single PORT. The first run uses it up, so the PASV expected in
    // the second run can only come from what the client remembers, not from another refusal.
    scripted.answer(QStringLiteral("PORT"), ScriptedFtpServer::Answer::reply(QStringLiteral("500 Illegal PORT command.")));

    send();
    ASSERT_TRUE(form1->Queue.item(0).sent);
    ASSERT_TRUE(logLines().contains(QStringLiteral("Switching to passive mode.")));

    // The item is already marked as sent but goes again, since skipping sent items is not switched
    // on.
    send();
    EXPECT_TRUE(scripted.waitForDisconnect());
    // The command list keeps growing across runs, so it is cut at the last CWD. What remains is
    // the latest run from its folder change on, here three commands: CWD, PASV, STOR.
    const QStringList second = scripted.maskedCommands().mid(scripted.maskedCommands().lastIndexOf(QStringLiteral("CWD incoming")));
    EXPECT_EQ(second, (QStringList{QStringLiteral("CWD incoming"), QStringLiteral("PASV"), QStringLiteral("STOR a.bin")}));

    // Guest mode goes off so that the typed name and password are used. The server text stays as
    // it was, which leaves the account as the one difference from the second run.
    form2->CheckBox1->setChecked(false);
    form2->Edit1->setText(QStringLiteral("someone"));
    form2->Edit2->setText(QStringLiteral("secret"));
    send();
    EXPECT_TRUE(scripted.waitForDisconnect());
    const QStringList third = scripted.maskedCommands().mid(scripted.maskedCommands().lastIndexOf(QStringLiteral("CWD incoming")));
    EXPECT_EQ(third, (QStringList{QStringLiteral("CWD incoming"), QStringLiteral("PORT *"), QStringLiteral("STOR a.bin")}));
}

TEST_F(RunInterplayTest, AFinalReply426IsAFailedItemAndTheRunGoesOn)
{
    createWindows();
    pointAtScripted(scripted);
    // One transfer end answered with two replies, 426 and then 226. The trailing 226 must neither
    // turn the item into a success nor be taken for the answer to a command of the next item.
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(
        QStringLiteral("426 Connection closed.\n226 Done.")));
    const QString cut = makeFile(QStringLiteral("a.bin"), 100);
    addThroughDialog({cut, makeFile(QStringLiteral("b.bin"), 100)});
    // Gives the first item a real folder and description. Without them no description file would
    // be due anyway, and its absence from the STOR list below would prove nothing.
    form1->Queue.replaceTexts(0, cut, QStringLiteral("Папка"), QStringLiteral("a.bin"), QStringLiteral("Описание"));

    send();

    const QStringList log = logLines();
    const qsizetype aborted = log.indexOf(QStringLiteral("Transfer aborted"));
    ASSERT_GE(aborted, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.at(aborted + 1), QStringLiteral("Не удалось передать файл %1").arg(cut));
    EXPECT_FALSE(log.contains(QStringLiteral("Передача файла a.bin завершена успешно!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Передача файла b.bin завершена успешно!")));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    // No description file follows a file that did not arrive.
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR b.bin")}));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunInterplayTest, ARefusedFolderWithRetryReconnectsForEachAttempt)
{
    createWindows();
    pointAtScripted(scripted);
    form1->CheckBox2->setChecked(true);
    // Two refusals for two folder changes; the third CWD gets the server's normal answer. That
    // makes two refusal lines in the log and three log-ins, because each attempt starts again from
    // a new connection.
    scripted.answer(QStringLiteral("CWD"), ScriptedFtpServer::Answer::reply(QStringLiteral("550 No such folder.")));
    scripted.answer(QStringLiteral("CWD"), ScriptedFtpServer::Answer::reply(QStringLiteral("550 No such folder.")));
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 100)});

    send();

    EXPECT_EQ(logLines().count(QStringLiteral("No such folder.")), 2);
    EXPECT_EQ(scripted.maskedCommands().count(QStringLiteral("USER Anonymous")), 3);
    EXPECT_GE(scripted.connectionCount(), 3);
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunInterplayTest, ClosingTheWindowDuringARunStopsItSavesTheLogAndCloses)
{
    createWindows();
    pointAtScripted(scripted);
    addThroughDialog({makeFile(QStringLiteral("big.bin"), 8 * 1024 * 1024)});
    duringFirstTransfer([this] { form1->close(); });

    send();

    EXPECT_TRUE(scripted.waitForCommand(QStringLiteral("ABOR")));
    EXPECT_TRUE(QFile::exists(logPath()));
    expectLogFileMatchesList();
    // The window may disappear a little after send() has returned, so its state is polled.
    EXPECT_TRUE(waitUntil([this] { return !form1->isVisible(); }));
    // The close save ran once the run had ended.
    EXPECT_TRUE(readWholeFile(settingsPath()).contains("repeat=0\r\n"));
}

} // namespace
