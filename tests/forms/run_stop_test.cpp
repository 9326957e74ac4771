// How a run ends: the pause between connection attempts and the stop button during it, a close
// asked for during a run that then fails, and a description upload the server cuts short.
#include "forms/send_run_fixture.h"

#include <QElapsedTimer>

#include <iostream>

namespace {

// Checks the ways a run can end against a scripted server: by itself, through the stop button,
// through a request to close the window, or after a refusal or failure along the way. Because
// send() keeps the test busy until the run is over, button presses come from timers that fire
// while the run processes events, each polling until the run has reached the wanted point. A
// parameterised test repeats the stop for a server that falls silent at each of six steps. Times
// are taken from the press to the return of send().
class RunEndTest : public SendRunTest {
protected:
    ScriptedFtpServer scripted;
};

TEST_F(RunEndTest, ARetryWaitsBeforeTheNextAttemptAndTheStopButtonEndsTheWait)
{
    createWindows();
    pointAtScripted(scripted);
    // Refuses every log-in, not just the first, so a further attempt could not succeed quietly; it
    // would show as a second connection and a second refusal line.
    scripted.answerAlways(QStringLiteral("PASS"), ScriptedFtpServer::Answer::reply(QStringLiteral("530 Not logged in.")));
    form1->CheckBox2->setChecked(true);
    // Long enough that only the stop button can end the wait within the test.
    form1->Run.RetryPause = std::chrono::seconds(60);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    // Half a second after the first refusal the run is still waiting; then the stop button.
    const QString refusal = QStringLiteral("Неверное имя пользователя или пароль");
    // Neither clock is valid until started. That state doubles as the note that the refusal has
    // not been seen, or the button not pressed, yet.
    QElapsedTimer sinceRefusal;
    QElapsedTimer sincePress;
    // Stays at -1 if the button is never pressed, a value that cannot be confused with a real
    // connection count.
    int attemptsAtPress = -1;
    // The window owns the timer, so it is not deleted here and outlives this function.
    auto* presser = new QTimer(form1);
    QObject::connect(presser, &QTimer::timeout, form1, [&, presser] {
        if (!logLines().contains(refusal))
            return;
        if (!sinceRefusal.isValid())
            sinceRefusal.start();
        // Half a second is ample for more attempts against a local server. If they followed each
        // other without a pause, the count taken at the press would be above 1.
        if (sinceRefusal.elapsed() < 500)
            return;
        // Stopped before the click, so that no later tick can press the button a second time.
        presser->stop();
        attemptsAtPress = scripted.connectionCount();
        sincePress.start();
        QTest::mouseClick(form1->Button11, Qt::LeftButton);
    });
    presser->start(10);
    send();
    const qint64 millisAfterPress = sincePress.isValid() ? sincePress.elapsed() : -1;
    // Also covers a run that ended without a press: the callback refers to local variables and
    // must not fire once this function has returned.
    presser->stop();

    EXPECT_EQ(attemptsAtPress, 1) << "attempts must not follow each other without a pause";
    EXPECT_EQ(scripted.connectionCount(), 1) << "no attempt after the stop button";
    // Has to come before the upper limit, which the value -1 for a missing press would satisfy.
    ASSERT_GE(millisAfterPress, 0) << "the stop button was never pressed";
    // The pause is 60 seconds, so an end within 5 seconds cannot be the pause running out.
    EXPECT_LT(millisAfterPress, 5000) << "the stop button must end the wait";
    EXPECT_EQ(logLines().count(refusal), 1);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    expectIdleControls();
    expectLogFileMatchesList();
}

TEST_F(RunEndTest, AShortPauseThenTheNextAttemptSucceeds)
{
    createWindows();
    pointAtScripted(scripted);
    // Refuses one log-in; the second meets the server's normal answer, which gives two USER
    // commands in all.
    scripted.answer(QStringLiteral("PASS"), ScriptedFtpServer::Answer::reply(QStringLiteral("530 Not logged in.")));
    form1->CheckBox2->setChecked(true);
    form1->Run.RetryPause = std::chrono::milliseconds(50);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(scripted.maskedCommands().count(QStringLiteral("USER Anonymous")), 2);
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunEndTest, ACloseAskedForDuringARunThatFailsIsDoneAndNotCarriedIntoTheNextRun)
{
    createWindows();
    pointAtScripted(scripted);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 100000)});
    // A folder where log.txt should go: saving the log fails, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    // The request arrives in the middle of the transfer. The run then fails while saving its log,
    // and the request must survive that failure without outliving this run.
    duringFirstTransfer([this] { form1->close(); });

    send();

    ASSERT_EQ(errorBoxes.size(), 1);
    EXPECT_TRUE(errorBoxes.first().startsWith(QStringLiteral("Cannot create file"))) << errorBoxes.first().toStdString();
    expectIdleControls();
    // The close is done although the run failed; the close save runs with it.
    EXPECT_TRUE(waitUntil([this] { return !form1->isVisible(); }));
    EXPECT_TRUE(readWholeFile(settingsPath()).contains("repeat=0\r\n"));

    // The next run, an ordinary one, leaves the window open.
    ASSERT_TRUE(QDir(logPath()).removeRecursively());
    // The close has hidden the window, so it must be shown again before a second run can be seen
    // to leave it open.
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1));
    send();
    // Gives a close left over from the first run the chance to take effect; checked straight after
    // send(), the window might still be visible with the close pending.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form1->isVisible());
    // Still the one box from the first run: with the folder out of the way the log can be saved.
    EXPECT_EQ(errorBoxes.size(), 1);
    EXPECT_TRUE(form1->Queue.item(0).sent);
}

TEST_F(RunEndTest, ADescriptionUploadEndedBy426IsLoggedAsFailed)
{
    createWindows();
    pointAtScripted(scripted);
    const QString path = makeFile(QStringLiteral("a.bin"), 100);
    addThroughDialog({path});
    form1->Queue.replaceTexts(0, path, QStringLiteral("Папка"), QStringLiteral("a.bin"), QStringLiteral("Описание"));
    // Transfer ends are answered in the order scripted: this one completes a.bin itself, the next
    // one cuts off a.bin.txt.
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(QStringLiteral("226 Transfer complete.")));
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(QStringLiteral("426 Connection closed.\n226 Done.")));

    send(/*expectWarning=*/false);

    const QStringList log = logLines();
    const qsizetype started = log.indexOf(QStringLiteral("Начата передача файла описания для %1").arg(path));
    ASSERT_GE(started, 0) << log.join('\n').toStdString();
    // Looks only at the lines from the start of the description upload on, so that nothing logged
    // for the file itself can satisfy or spoil the checks.
    const QStringList afterStart = log.mid(started);
    EXPECT_TRUE(afterStart.contains(QStringLiteral("Не удалось совершить передачу файла.")))
        << log.join('\n').toStdString();
    EXPECT_FALSE(afterStart.contains(QStringLiteral("Передача описания завершена")));
    // The mark belongs to the file, which arrived; a failed description does not take it back.
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR a.bin.txt")}));
}

} // namespace

namespace {

// The stop button while the server does not answer: the run ends within a few seconds of the
// press, as after any stop, whichever step the server stalls at.
struct StallCase {
    // Becomes part of the test's name, so it must be unique among the cases and consist of
    // letters, digits and underscores.
    const char* name;
    // Applied before the run starts, since the greeting is due as soon as the client connects.
    std::function<void(ScriptedFtpServer&)> stall;
    // True once the client waits at the stalled step.
    std::function<bool(const ScriptedFtpServer&)> waiting;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StallCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

// Compares the start of each command because arguments vary: "PORT" matches whatever address
// follows it, and "STOR second.bin" singles out one file.
bool received(const ScriptedFtpServer& server, const QString& prefix)
{
    for (const QString& command : server.commands())
        if (command.startsWith(prefix))
            return true;
    return false;
}

// Shared by the test, which makes first.bin this long, and the FinalReply case, which uses it to
// tell that all the data has arrived.
constexpr qint64 kStalledFileSize = 100;

class StopDuringAStall : public SendRunTest, public ::testing::WithParamInterface<StallCase> {
protected:
    ScriptedFtpServer scripted;
};

TEST_P(StopDuringAStall, EndsTheRunWithinSecondsOfThePress)
{
    createWindows();
    pointAtScripted(scripted);
    // The client's own deadlines as in the program: only the stop button can end the wait early.
    form1->FTP.ReadTimeout = std::chrono::seconds(60);
    form1->FTP.AcceptTimeout = std::chrono::seconds(60);
    form1->FTP.WriteTimeout = std::chrono::seconds(60);
    const QString first = makeFile(QStringLiteral("first.bin"), kStalledFileSize);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    addThroughDialog({first, second});
    GetParam().stall(scripted);

    QElapsedTimer sincePress;
    auto* presser = new QTimer(form1);
    QObject::connect(presser, &QTimer::timeout, form1, [&, presser] {
        // Both conditions are needed: the server must have been reached at the stalled step, and
        // the stop button must be on show to take the click.
        if (!GetParam().waiting(scripted) || !form1->Button11->isVisible())
            return;
        presser->stop();
        sincePress.start();
        QTest::mouseClick(form1->Button11, Qt::LeftButton);
    });
    presser->start(20);
    send();
    const qint64 millisAfterPress = sincePress.isValid() ? sincePress.elapsed() : -1;
    presser->stop();
    // Comes after the time has been read, so the server's resuming cannot be what ended the run.
    scripted.release();

    ASSERT_GE(millisAfterPress, 0) << "the stop button was never pressed";
    // Far below the 60-second deadlines set above, so a run that merely waited for one of them
    // would fail here.
    EXPECT_LT(millisAfterPress, 10000) << "a stalled server held the run after the stop button";
    std::cout << "[ figure ] " << GetParam().name << ": the run ended " << millisAfterPress
              << " ms after the stop button\n";
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    // The connection's closing lines are in the log.
    EXPECT_TRUE(logLines().contains(QStringLiteral("Отключение завершено."))) << logLines().join('\n').toStdString();
    ASSERT_EQ(form1->Queue.count(), 2);
    EXPECT_EQ(form1->Queue.item(0).localPath, first);
    EXPECT_EQ(form1->Queue.item(1).localPath, second);
    EXPECT_FALSE(form1->Queue.item(0).sent);
    EXPECT_FALSE(form1->Queue.item(1).sent);
    EXPECT_FALSE(received(scripted, QStringLiteral("STOR second.bin")));
    EXPECT_FALSE(received(scripted, QStringLiteral("ABOR"))) << "no data transfer was running";
    expectIdleControls();
    expectLogFileMatchesList();
}

// The greeting answers no command, so that case watches the connection count; the others look for
// the command whose answer is held back. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Steps, StopDuringAStall,
    ::testing::Values(
        StallCase{"Greeting", [](ScriptedFtpServer& s) { s.setGreeting(ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return s.connectionCount() >= 1; }},
        StallCase{"LogIn", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("PASS"), ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("PASS")); }},
        StallCase{"Folder", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("CWD"), ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("CWD")); }},
        StallCase{"Port", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("PORT"), ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("PORT")); }},
        StallCase{"Store", [](ScriptedFtpServer& s) { s.answer(QStringLiteral("STOR"), ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) { return received(s, QStringLiteral("STOR")); }},
        StallCase{"FinalReply", [](ScriptedFtpServer& s) { s.answerTransferEnd(ScriptedFtpServer::Answer::stall()); },
                  [](const ScriptedFtpServer& s) {
                      // STOR alone is too early: with data still flowing, the press would fall
                      // into a transfer and the expectation that no ABOR is sent would not hold.
                      // Once all 100 bytes are in, just the final reply is outstanding.
                      return received(s, QStringLiteral("STOR")) && s.bytesReceived() >= kStalledFileSize;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunEndTest, ARefusedPortSwitchesToPassiveAndTheItemArrives)
{
    createWindows();
    pointAtScripted(scripted);
    scripted.answer(QStringLiteral("PORT"), ScriptedFtpServer::Answer::reply(QStringLiteral("500 Illegal PORT command.")));
    const QString path = makeFile(QStringLiteral("a.bin"), 5000);
    addThroughDialog({path});

    send();

    const QStringList log = logLines();
    const qsizetype switched = log.indexOf(QStringLiteral("Switching to passive mode."));
    ASSERT_GE(switched, 0) << log.join('\n').toStdString();
    // The success line directly after the switch shows that the item was retried within the same
    // step, with neither a failure line nor a second start line between them.
    EXPECT_EQ(log.indexOf(QStringLiteral("Передача файла a.bin завершена успешно!")), switched + 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(form1->Queue.item(0).sent);
    ASSERT_FALSE(scripted.uploads().isEmpty());
    // The last upload is the one made over the passive connection, and it must hold all 5000
    // bytes.
    EXPECT_EQ(scripted.uploads().last().data, readWholeFile(path));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
}

TEST_F(RunEndTest, PassiveAndUtf8FromTheSettingsFileReachTheConnection)
{
    // Written before the windows are created, because the settings must be in place by then.
    writeWholeFile(settingsPath(), QByteArray("[main]\r\npassive=1\r\nutf8=1\r\n"));
    createWindows();
    pointAtScripted(scripted);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    const QStringList commands = scripted.maskedCommands();
    EXPECT_TRUE(commands.contains(QStringLiteral("OPTS UTF8 ON"))) << commands.join('\n').toStdString();
    EXPECT_TRUE(commands.contains(QStringLiteral("PASV")));
    EXPECT_FALSE(commands.contains(QStringLiteral("PORT *")));
    EXPECT_TRUE(form1->Queue.item(0).sent);
}

} // namespace
