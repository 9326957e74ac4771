// Send runs end to end against a real FTP server started by the test.
#include "forms/send_run_fixture.h"

namespace {

// Runs the whole program path from the add button to the server's disk, mostly against a real FTP
// server that the test starts itself; the refused-port test needs no server at all. The server is
// started before the windows are pointed at it, and send() returns once the run has ended. Results
// are judged by the stored bytes, the sent marks, the exact log lines and the number of sounds.
// Tests that send more than once build on the queue, the log and the uploaded files left by the
// run before.
TEST_F(SendRunTest, GuestRunStoresEveryFileMarksItAndLogsTheRun)
{
    startServer();
    createWindows();
    pointAtServer();
    const QString small = makeFile(QStringLiteral("small.bin"), 50000);
    // A file without a single byte still goes through a transfer of its own, with its start line,
    // its success line and its sent mark.
    const QString empty = makeFile(QStringLiteral("empty.bin"), 0);
    addThroughDialog({small, empty});
    clickGridRow(1);   // the run disables the move buttons and leaves them so

    send();

    EXPECT_EQ(uploaded(QStringLiteral("small.bin")), readWholeFile(small));
    EXPECT_EQ(uploaded(QStringLiteral("empty.bin")), QByteArray());
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    // In guest mode the run fills the log-in fields with the guest account.
    EXPECT_EQ(form2->Edit1->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(form2->Edit2->text(), QStringLiteral("Guestpass"));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));

    // Compared as a whole, so an additional or misplaced line fails the test: three lines for
    // connecting, two for each of the two files and two for disconnecting, nine in all.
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
    EXPECT_EQ(logLines(), expectedLog);
    EXPECT_EQ(form1->Label5->text(), QStringLiteral("Отключение завершено."));
    expectLogFileMatchesList();
    expectIdleControls();
    EXPECT_EQ(beeps, 2);   // the warning dialog, then the end of the run
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

} // namespace

namespace {

TEST_F(SendRunTest, UserLogInAndTheSkipSentSwitch)
{
    RealFtpServer::Options options;
    options.user = QStringLiteral("ivan");
    options.password = QStringLiteral("parol-1");
    startServer(options);
    createWindows();
    // Guest mode must be off, or the run would replace the name and password entered next.
    pointAtServer(/*guest=*/false);
    form2->Edit1->setText(QStringLiteral("ivan"));
    form2->Edit2->setText(QStringLiteral("parol-1"));
    const QString first = makeFile(QStringLiteral("first.bin"), 70000);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    addThroughDialog({first, second});

    send();
    ASSERT_EQ(uploaded(QStringLiteral("first.bin")), readWholeFile(first));
    ASSERT_TRUE(form1->Queue.item(0).sent);
    EXPECT_EQ(form2->Edit1->text(), QStringLiteral("ivan"));   // guest mode off: fields untouched

    // Skip-sent on: an already marked item is passed over without a line of its own.
    QFile::remove(QDir(server->uploadDir()).filePath(QStringLiteral("first.bin")));
    // With both uploads removed from the server's folder, a file found there after the next run
    // must have been sent by that run.
    QFile::remove(QDir(server->uploadDir()).filePath(QStringLiteral("second.bin")));
    // Clears one mark, leaving first.bin marked and second.bin due, so a single run shows both
    // sides of the switch.
    form1->Queue.setSent(1, false);
    form2->CheckBox2->setChecked(true);
    // The list is not cleared between runs; this count marks where the second run's lines begin.
    const int linesBefore = logLines().size();
    send();
    EXPECT_FALSE(QFile::exists(QDir(server->uploadDir()).filePath(QStringLiteral("first.bin"))));
    EXPECT_EQ(uploaded(QStringLiteral("second.bin")), readWholeFile(second));
    const QStringList secondRun = logLines().mid(linesBefore);
    EXPECT_FALSE(secondRun.join('\n').contains(QStringLiteral("first.bin")));
    EXPECT_TRUE(secondRun.contains(QStringLiteral("Передача файла second.bin завершена успешно!")));

    // Skip-sent off: every item goes again.
    form2->CheckBox2->setChecked(false);
    send();
    EXPECT_EQ(uploaded(QStringLiteral("first.bin")), readWholeFile(first));
    // log.txt holds every line of every run so far.
    expectLogFileMatchesList();
    // Three runs with two sounds each, the warning and the end of the run.
    EXPECT_EQ(beeps, 6);
}

TEST_F(SendRunTest, WrongPasswordWithoutRetryEndsTheRunAndLogsTheRefusal)
{
    RealFtpServer::Options options;
    options.user = QStringLiteral("ivan");
    options.password = QStringLiteral("right");
    startServer(options);
    createWindows();
    pointAtServer(/*guest=*/false);
    form2->Edit1->setText(QStringLiteral("ivan"));
    form2->Edit2->setText(QStringLiteral("wrong-секрет"));
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    const QStringList log = logLines();
    // The slice below needs enough lines to be in range. With five lines it takes those at index 2
    // and 3 and leaves index 4, the refusal, for the check of the last line.
    ASSERT_GE(log.size(), 5);
    // The client's own statuses of a failed log-in, then the refusal as one line.
    EXPECT_EQ(log.mid(log.size() - 3, 2),
              (QStringList{QStringLiteral("Идёт отключение от сервера..."),
                           QStringLiteral("Отключение завершено.")}));
    EXPECT_EQ(log.last(), QStringLiteral("Authentication failed."));
    EXPECT_EQ(form1->Label5->text(), log.last());
    // The log file is in code page 1251, so the password is encoded the same way before searching;
    // its Cyrillic letters would never match in another encoding.
    EXPECT_FALSE(readWholeFile(logPath()).contains(cp1251::encode(QStringLiteral("wrong-секрет"))));
    expectLogFileMatchesList();
    expectIdleControls();
}

TEST_F(SendRunTest, RetryAgainstARefusedPortGoesOnUntilTheStopButton)
{
    createWindows();
    // A port nobody listens on: every attempt is refused at once.
    quint16 closedPort = 0;
    {
        // The probe server exists just to obtain a free port number. Leaving this block destroys
        // it, after which nothing listens there.
        ScriptedFtpServer probe;
        closedPort = probe.port();
    }
    form2->Edit3->setText(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    form1->CheckBox2->setChecked(true);
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    // The stop button is pressed from inside the run's pump once three attempts have failed.
    const QString refusal = QStringLiteral("Socket Error # 111Connection refused.");
    auto* presser = new QTimer(form1);
    QObject::connect(presser, &QTimer::timeout, form1, [&, presser] {
        if (logLines().count(refusal) >= 3 && form1->Button11->isVisible()) {
            presser->stop();
            QTest::mouseClick(form1->Button11, Qt::LeftButton);
        }
    });
    // An interval of zero fires on each pass through event processing, so the press follows soon
    // after the third refusal.
    presser->start(0);
    send();
    presser->stop();

    // A lower bound, because the moment of the press relative to further attempts is not fixed.
    EXPECT_GE(logLines().count(refusal), 3);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    expectIdleControls();
    expectLogFileMatchesList();
}

TEST_F(SendRunTest, ALocalFileDeletedAfterQueuingFailsAloneAndTheRunGoesOn)
{
    startServer();
    createWindows();
    pointAtServer();
    const QString gone = makeFile(QStringLiteral("gone.bin"), 100);
    const QString kept = makeFile(QStringLiteral("kept.bin"), 100);
    addThroughDialog({gone, kept});
    // Deleted after it was queued, so the missing file is noticed when the run tries to open it
    // and not when it is added.
    QFile::remove(gone);

    send();

    const QStringList log = logLines();
    const qsizetype failure = log.indexOf(QStringLiteral("Не удалось передать файл %1").arg(gone));
    // At least 1 and not 0, because the line before this one is read next and has to exist.
    ASSERT_GE(failure, 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.at(failure - 1),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(gone));
    EXPECT_TRUE(log.contains(QStringLiteral("Передача файла kept.bin завершена успешно!")));
    EXPECT_FALSE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
}

TEST_F(SendRunTest, AnEmptyQueueConnectsAndEndsWithoutWarning)
{
    startServer();
    createWindows();
    pointAtServer();

    // No items means none without a description, so the warning does not come up and the run makes
    // a single sound at its end.
    send(/*expectWarning=*/false);

    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
    // The same connecting and disconnecting lines as in a run with files, with nothing between
    // them.
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("Connecting to 127.0.0.1."),
                           QStringLiteral("Соединение установлено."),
                           QStringLiteral("Ожидание команд."),
                           QStringLiteral("Идёт отключение от сервера..."),
                           QStringLiteral("Отключение завершено.")}));
    expectLogFileMatchesList();
    EXPECT_EQ(beeps, 1);
}

} // namespace
