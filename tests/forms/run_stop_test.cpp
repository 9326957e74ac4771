// How a run ends: the pause between connection attempts and the stop button during it, a close
// asked for during a run that then fails, and a description upload the server cuts short.
#include "forms/send_run_fixture.h"

#include <QElapsedTimer>

namespace {

class RunEndTest : public SendRunTest {
protected:
    ScriptedFtpServer scripted;
};

TEST_F(RunEndTest, ARetryWaitsBeforeTheNextAttemptAndTheStopButtonEndsTheWait)
{
    createWindows();
    pointAtScripted(scripted);
    scripted.answerAlways(QStringLiteral("PASS"), ScriptedFtpServer::Answer::reply(QStringLiteral("530 Not logged in.")));
    form1->CheckBox2->setChecked(true);
    // Long enough that only the stop button can end the wait within the test.
    form1->Run.RetryPause = std::chrono::seconds(60);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    // Half a second after the first refusal the run is still waiting; then the stop button.
    const QString refusal = QStringLiteral("Неверное имя пользователя или пароль");
    QElapsedTimer sinceRefusal;
    QElapsedTimer sincePress;
    int attemptsAtPress = -1;
    auto* presser = new QTimer(form1.get());
    QObject::connect(presser, &QTimer::timeout, form1.get(), [&, presser] {
        if (!logLines().contains(refusal))
            return;
        if (!sinceRefusal.isValid())
            sinceRefusal.start();
        if (sinceRefusal.elapsed() < 500)
            return;
        presser->stop();
        attemptsAtPress = scripted.connectionCount();
        sincePress.start();
        QTest::mouseClick(form1->Button11, Qt::LeftButton);
    });
    presser->start(10);
    send();
    const qint64 millisAfterPress = sincePress.isValid() ? sincePress.elapsed() : -1;
    presser->stop();

    EXPECT_EQ(attemptsAtPress, 1) << "attempts must not follow each other without a pause";
    EXPECT_EQ(scripted.connectionCount(), 1) << "no attempt after the stop button";
    ASSERT_GE(millisAfterPress, 0) << "the stop button was never pressed";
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
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
    send();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form1->isVisible());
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
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(QStringLiteral("226 Transfer complete.")));
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(QStringLiteral("426 Connection closed.\n226 Done.")));

    send(/*expectWarning=*/false);

    const QStringList log = logLines();
    const qsizetype started = log.indexOf(QStringLiteral("Начата передача файла описания для %1").arg(path));
    ASSERT_GE(started, 0) << log.join('\n').toStdString();
    const QStringList afterStart = log.mid(started);
    EXPECT_TRUE(afterStart.contains(QStringLiteral("Не удалось совершить передачу файла.")))
        << log.join('\n').toStdString();
    EXPECT_FALSE(afterStart.contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR a.bin.txt")}));
}

} // namespace
