// What the main window shows during and after a send run: the buttons, labels, title, bar,
// sounds and error boxes, the warning about undescribed files, the queue while a run goes on,
// and a close of the window during a run. The run goes on its worker thread, so the tests wait
// (pumping events) until the window is back at rest. What the run itself does (the log's lines,
// the dialogue, the sent marks) is tested without windows in tests/run.
#include "forms/main_window_fixture.h"

#include "forms/main/progress_display.h"
#include "forms/question/question_dialog.h"
#include "platform/text/cp1251.h"
#include "support/modal_helper.h"
#include "support/scripted_ftp_server.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

constexpr int kRunDeadlineMs = 60000;

class RunWindowTest : public MainWindowFixture {
protected:
    void pointAtScripted()
    {
        form2->Edit3->setText(scripted.host());
        form2->Edit4->setText(QStringLiteral("incoming"));
        form2->CheckBox1->setChecked(true);
        // Short deadlines: a fault in the dialogue fails the test quickly instead of hanging.
        form1->FTP.Options.ReadTimeout = std::chrono::seconds(5);
        form1->FTP.Options.AcceptTimeout = std::chrono::seconds(5);
        form1->FTP.Options.WriteTimeout = std::chrono::seconds(5);
    }

    // Presses the send button; the warning about undescribed files, when it comes, is answered
    // with its continue button.
    void pressSend(bool expectWarning = true)
    {
        if (expectWarning)
            onNextModal([](QWidget* dialog) {
                QTest::mouseClick(static_cast<TDanger*>(dialog)->BitBtn1, Qt::LeftButton);
            });
        QTest::mouseClick(form1->Button1, Qt::LeftButton);
    }

    // A whole run: the send button, then the window back at rest.
    void send(bool expectWarning = true)
    {
        pressSend(expectWarning);
        waitForRest();
    }

    void waitForRest()
    {
        ASSERT_TRUE(waitUntil([this] { return !form1->RunActive(); }, std::chrono::milliseconds(kRunDeadlineMs)))
            << "the run did not end";
    }

    // Once a file's bytes are on their way (the bar has moved), `action` runs from the window's loop.
    void onceTheBarMoves(std::function<void()> action)
    {
        ASSERT_TRUE(waitUntil([this] { return form1->Progress->barPosition() > 0; }, std::chrono::milliseconds(kRunDeadlineMs)))
            << "no file's bytes went out";
        action();
    }

    // The server stops reading a store's data after 1 MiB until released: a file of
    // heldFileSize() bytes stays on its way.
    void holdStoresAfterOneMiB()
    {
        ScriptedFtpServer::DataPlan hold;
        hold.pauseAfterBytes = kHeldAfter;
        scripted.setDataPlan(hold);
    }
    static qint64 heldFileSize() { return kHeldAfter + ScriptedFtpServer::bytesTheLinkCanHold() + kHeldAfter; }
    static constexpr qint64 kHeldAfter = 1024 * 1024;

    // After a run that went through its end steps; a run cancelled at the warning leaves the
    // speed label as it was.
    void expectIdleControls(bool afterEndSteps = true) const
    {
        EXPECT_TRUE(form1->Button1->isVisible());
        EXPECT_FALSE(form1->Button11->isVisible());
        EXPECT_TRUE(form1->Button2->isEnabled());
        EXPECT_TRUE(form1->Button3->isEnabled());
        EXPECT_TRUE(form1->Button4->isEnabled());
        EXPECT_TRUE(form1->Button5->isEnabled());
        EXPECT_TRUE(form1->CheckBox2->isEnabled());
        EXPECT_FALSE(form1->SpeedButton1->isEnabled());
        EXPECT_FALSE(form1->SpeedButton4->isEnabled());
        EXPECT_EQ(form1->windowTitle(), QStringLiteral("Tervask Uploader (by Dusker) v 1.2"));
        EXPECT_EQ(form1->Label6->text(), QStringLiteral("Размер файла:"));
        EXPECT_EQ(form1->Label7->text(), QStringLiteral("Передано:"));
        if (afterEndSteps) {
            EXPECT_EQ(form1->Label4->text(), QStringLiteral("Скорость передачи"));
        }
    }

    // log.txt holds exactly the log list's lines, Windows-1251, CR LF after each.
    void expectLogFileMatchesList() const
    {
        QByteArray expected;
        for (const QString& line : logLines())
            expected += cp1251::encode(line) + "\r\n";
        EXPECT_EQ(readWholeFile(logPath()), expected);
    }

    ScriptedFtpServer scripted;
};

// The guest check box, the log-in texts the run leaves in the settings dialog's fields, and the
// window at rest afterwards.
struct LogInCase {
    const char* name;
    bool guest;
    const char* expectedName;
    const char* expectedPassword;
};

void PrintTo(const LogInCase& c, std::ostream* out) { *out << c.name; }

class RunWindowLogIn : public RunWindowTest, public ::testing::WithParamInterface<LogInCase> {};

TEST_P(RunWindowLogIn, ARunEndsWithTheWindowAtRest)
{
    createWindows();
    pointAtScripted();
    form2->CheckBox1->setChecked(GetParam().guest);
    form2->Edit1->setText(QStringLiteral("ivan"));
    form2->Edit2->setText(QStringLiteral("parol-1"));
    addThroughDialog({makeFile(QStringLiteral("small.bin"), 50000), makeFile(QStringLiteral("empty.bin"), 0)});
    clickGridRow(1);   // the run disables the move buttons and leaves them so

    send();

    EXPECT_EQ(form2->Edit1->text(), QString::fromUtf8(GetParam().expectedName));
    EXPECT_EQ(form2->Edit2->text(), QString::fromUtf8(GetParam().expectedPassword));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
    EXPECT_EQ(form1->Label5->text(), QStringLiteral("Отключение завершено."));
    EXPECT_EQ(logLines().last(), QStringLiteral("Отключение завершено."));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Передача файла small.bin завершена успешно!")));
    expectLogFileMatchesList();
    expectIdleControls();
    EXPECT_EQ(beeps, 2);   // the warning dialog, then the end of the run
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
    // Both items show as sent in the queue.
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RunWindowLogIn,
    ::testing::Values(LogInCase{"Guest", true, "Anonymous", "Guestpass"},
                      LogInCase{"User", false, "ivan", "parol-1"}),   // guest mode off: fields untouched
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunWindowTest, TheStopButtonDuringAFileEmptiesTheBarAndShowsTheRunInterrupted)
{
    createWindows();
    pointAtScripted();
    holdStoresAfterOneMiB();
    addThroughDialog({makeFile(QStringLiteral("big.bin"), heldFileSize()), makeFile(QStringLiteral("next.bin"), 10)});

    pressSend();
    onceTheBarMoves([this] {
        EXPECT_TRUE(form1->Button11->isVisible());
        EXPECT_FALSE(form1->Button1->isVisible());
        QTest::mouseClick(form1->Button11, Qt::LeftButton);
    });
    waitForRest();

    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    EXPECT_EQ(form1->Progress->barPosition(), 0);
    EXPECT_FALSE(form1->Queue.item(0).sent);
    expectIdleControls();
    expectLogFileMatchesList();
}

TEST_F(RunWindowTest, DuringARunTheQueueCannotBeEditedButDropsAreAppended)
{
    createWindows();
    pointAtScripted();
    // The server confirms the first store only once the test has done its part: the run goes on
    // meanwhile, however long that takes.
    scripted.answerTransferEnd(ScriptedFtpServer::Answer::afterRelease(QStringLiteral("226 Transfer complete.")));
    // The wait for that reply lasts as long as the test's part, which a busy machine may slow.
    form1->FTP.Options.ReadTimeout = std::chrono::seconds(60);
    const QString first = makeFile(QStringLiteral("first.bin"), 300000);
    const QString dropped = makeFile(QStringLiteral("dropped.bin"), 5);
    addThroughDialog({first});

    pressSend();
    onceTheBarMoves([&] {
        ASSERT_TRUE(form1->RunActive());
        // The popup opens on a right-click with both entries unavailable.
        QTest::mouseClick(form1->SG->viewport(), Qt::RightButton, {}, QPoint(20, 5));
        EXPECT_TRUE(form1->PopupMenu2->isVisible());
        EXPECT_FALSE(form1->MenuItem5->isEnabled());
        EXPECT_FALSE(form1->MenuItem6->isEnabled());
        form1->PopupMenu2->close();
        // The editor does not open, and a click enables no move button.
        QTest::mouseDClick(form1->SG->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        QTest::mouseClick(form1->SG->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        EXPECT_FALSE(form1->SpeedButton1->isEnabled());
        EXPECT_FALSE(form1->SpeedButton4->isEnabled());
        // A drop lands at the end of the queue.
        form1->DropFiles({dropped});
        EXPECT_TRUE(form1->RunActive());
        scripted.release();
    });
    waitForRest();

    ASSERT_EQ(form1->Queue.count(), 2);
    EXPECT_EQ(form1->Queue.item(1).localPath, dropped);
    EXPECT_TRUE(form1->Queue.item(0).sent);
    // After the run the popup entries are available again.
    QTest::mouseClick(form1->SG->viewport(), Qt::RightButton, {}, QPoint(20, 5));
    EXPECT_TRUE(form1->MenuItem5->isEnabled());
    EXPECT_TRUE(form1->MenuItem6->isEnabled());
    form1->PopupMenu2->close();
}

TEST_F(RunWindowTest, ClosingTheWindowDuringARunStopsItSavesTheLogAndCloses)
{
    createWindows();
    pointAtScripted();
    holdStoresAfterOneMiB();
    addThroughDialog({makeFile(QStringLiteral("big.bin"), heldFileSize())});

    pressSend();
    onceTheBarMoves([this] { form1->close(); });
    waitForRest();

    EXPECT_TRUE(scripted.waitForCommand(QStringLiteral("ABOR")));
    EXPECT_TRUE(QFile::exists(logPath()));
    expectLogFileMatchesList();
    EXPECT_TRUE(waitUntil([this] { return !form1->isVisible(); }));
    // The close save ran once the run had ended.
    EXPECT_TRUE(readWholeFile(settingsPath()).contains("repeat=0\r\n"));
}

TEST_F(RunWindowTest, ACloseAskedForDuringARunThatFailsIsDoneAndNotCarriedIntoTheNextRun)
{
    createWindows();
    pointAtScripted();
    holdStoresAfterOneMiB();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 3 * 1024 * 1024)});
    // A folder where log.txt should go: saving the log fails, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(logPath()));

    pressSend();
    onceTheBarMoves([this] { form1->close(); });
    waitForRest();

    ASSERT_EQ(errorBoxes.size(), 1);
    EXPECT_TRUE(errorBoxes.first().startsWith(QStringLiteral("Cannot create file"))) << errorBoxes.first().toStdString();
    expectIdleControls();
    // The close is done although the run failed; the close save runs with it.
    EXPECT_TRUE(waitUntil([this] { return !form1->isVisible(); }));
    EXPECT_TRUE(readWholeFile(settingsPath()).contains("repeat=0\r\n"));

    // The next run, an ordinary one, leaves the window open.
    scripted.setDataPlan({});
    ASSERT_TRUE(QDir(logPath()).removeRecursively());
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1));
    send();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(errorBoxes.size(), 1);
    EXPECT_TRUE(form1->Queue.item(0).sent);
}

TEST_F(RunWindowTest, ADescriptionCopyThatCannotBeWrittenShowsItsErrorBoxAtRest)
{
    services.tempDir = filesDir.filePath(QStringLiteral("no-such-folder"));
    createWindows();
    pointAtScripted();
    const QString path = makeFile(QStringLiteral("first.bin"), 10);
    addThroughDialog({path});
    form1->Queue.replaceTexts(0, path, QStringLiteral("Папка"), QStringLiteral("first.bin"), QStringLiteral("Описание"));

    send(/*expectWarning=*/false);

    // The window is back at rest with the connection closed and the log saved, then the box.
    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File not found.")});
    EXPECT_EQ(logLines().last(), QStringLiteral("Отключение завершено."));
    expectIdleControls();
    expectLogFileMatchesList();
    EXPECT_EQ(beeps, 1);
}

// setup.ini's passive and utf8 keys reach the run's connection: the settings the window hands
// the run.
TEST_F(RunWindowTest, PassiveAndUtf8FromTheSettingsFileReachTheConnection)
{
    writeWholeFile(settingsPath(), QByteArray("[main]\r\npassive=1\r\nutf8=1\r\n"));
    createWindows();
    pointAtScripted();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    const QStringList commands = scripted.maskedCommands();
    EXPECT_TRUE(commands.contains(QStringLiteral("OPTS UTF8 ON"))) << commands.join('\n').toStdString();
    EXPECT_TRUE(commands.contains(QStringLiteral("PASV")));
    EXPECT_FALSE(commands.contains(QStringLiteral("PORT *")));
    EXPECT_TRUE(form1->Queue.item(0).sent);
}

// setup.ini's verify key reaches the run: by default every stored copy is checked (the scripted
// server lists no checksum, so by its size); "verify=0" asks nothing after a store.
struct VerifyCase {
    const char* name;
    QByteArray lines; // after "[main]\r\n"
    bool checked;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class RunWindowVerify : public RunWindowTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(RunWindowVerify, TheSettingsFileDecidesWhetherStoredCopiesAreChecked)
{
    writeWholeFile(settingsPath(), QByteArray("[main]\r\n") + GetParam().lines);
    createWindows();
    pointAtScripted();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    const QStringList commands = scripted.maskedCommands();
    EXPECT_EQ(commands.contains(QStringLiteral("FEAT")), GetParam().checked) << commands.join('\n').toStdString();
    EXPECT_EQ(commands.contains(QStringLiteral("SIZE a.bin")), GetParam().checked);
    EXPECT_TRUE(form1->Queue.item(0).sent);
}

INSTANTIATE_TEST_SUITE_P(Files, RunWindowVerify,
                         ::testing::Values(VerifyCase{"Default", "", true}, VerifyCase{"VerifyOff", "verify=0\r\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resumed store as the window shows it: the bar starts at the resumed share and ends full, the
// title's percentage counts the whole file and the speed only the bytes sent now. The events are
// the ones a resumed run of a 5 MiB file from 3 MiB makes (tests/run checks that it makes them).
TEST_F(RunWindowTest, AResumedStoreShowsTheWholeFileAndTheSpeedOfWhatIsSentNow)
{
    constexpr qint64 kMiB = 1024 * 1024;
    createWindows();
    RunView& events = form1->RunEvents();

    events.itemStoreBegun();
    events.storeResumesAt(3 * kMiB);
    events.transferBegun(5 * kMiB);
    EXPECT_EQ(form1->Progress->barPosition(), 3 * kMiB);
    events.transferProgress(3 * kMiB + 32 * 1024);
    // (3 MiB + 32 KiB) of 5 MiB: 60 %, the share the server already held and the first piece.
    EXPECT_EQ(form1->Progress->texts().title, QStringLiteral("Tervask Uploader (by Dusker) v 1.2 (60%)"));
    form1->TTimer();   // a speed tick right after the first piece of this store
    EXPECT_EQ(form1->Label4->text(), QStringLiteral("Скорость передачи: 32 kb/s."));
    events.transferProgress(5 * kMiB);
    EXPECT_EQ(form1->Progress->texts().title, QStringLiteral("Tervask Uploader (by Dusker) v 1.2 (100%)"));
    form1->Progress->presentNow();
    EXPECT_EQ(form1->Bar->value(), form1->Bar->maximum());
    EXPECT_EQ(form1->Progress->barPosition(), 5 * kMiB);
    events.itemStoreEnded();
}

// The four ways out of the warning dialog, and whether the run goes on.
struct WarningCase {
    const char* name;
    std::function<void(TDanger*)> answer;
    bool runGoesOn;
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class WarningAnswerTest : public RunWindowTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningAnswerTest, OnlyCancelAndEscapeStopTheRunBeforeItConnects)
{
    createWindows();
    pointAtScripted();
    const QString path = makeFile(QStringLiteral("plain.bin"), 10);
    addThroughDialog({path});
    bool listed = false;
    onNextModal([&](QWidget* dialog) {
        auto* warning = static_cast<TDanger*>(dialog);
        listed = warning->ListBox1->count() == 1 && warning->ListBox1->item(0)->text() == QStringLiteral("plain.bin");
        GetParam().answer(warning);
    });

    send(/*expectWarning=*/false);

    EXPECT_TRUE(listed);
    EXPECT_EQ(beeps, 2);   // the dialog's sound, then the end of the run
    if (GetParam().runGoesOn) {
        EXPECT_TRUE(form1->Queue.item(0).sent);
        EXPECT_TRUE(QFile::exists(logPath()));
    } else {
        EXPECT_EQ(scripted.connectionCount(), 0);
        EXPECT_TRUE(logLines().isEmpty());
        EXPECT_FALSE(QFile::exists(logPath()));
        EXPECT_FALSE(form1->Queue.item(0).sent);
        EXPECT_EQ(form1->Label3->text(), QString());
    }
    expectIdleControls(GetParam().runGoesOn);
    if (!GetParam().runGoesOn) {
        EXPECT_EQ(form1->Label4->text(), QStringLiteral("Сорость передачи:"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WarningAnswerTest,
    ::testing::Values(
        WarningCase{"ContinueButton", [](TDanger* d) { QTest::mouseClick(d->BitBtn1, Qt::LeftButton); }, true},
        WarningCase{"Enter", [](TDanger* d) { QTest::keyClick(d->ListBox1, Qt::Key_Return); }, true},
        WarningCase{"CloseBox", [](TDanger* d) { d->close(); }, true},
        WarningCase{"CancelButton", [](TDanger* d) { QTest::mouseClick(d->BitBtn2, Qt::LeftButton); }, false},
        WarningCase{"Escape", [](TDanger* d) { QTest::keyClick(d->ListBox1, Qt::Key_Escape); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// After a run nothing waits for a frame that would change what the window shows: the labels and
// the title are restored, the bar shows the end of the last transfer, the log shows its last line.
TEST_F(RunWindowTest, AfterARunTheWindowShowsTheFinalState)
{
    createWindows();
    pointAtScripted();
    addThroughDialog({makeFile(QStringLiteral("first.bin"), 300000), makeFile(QStringLiteral("second.bin"), 200000)});

    send();
    // The last frames may still be due: wait until the window shows the end of the last
    // transfer and the last log line, then check every part of it.
    const auto lastLineInView = [this] {
        QListWidget* log = form1->ListBox1;
        QListWidgetItem* item = log->count() > 0 ? log->item(log->count() - 1) : nullptr;
        return item && item->text() == QStringLiteral("Отключение завершено.")
            && log->viewport()->rect().contains(log->visualItemRect(item));
    };
    EXPECT_TRUE(waitUntil([&] {
        return form1->Progress->barPosition() == 200000 && form1->Bar->value() == form1->Bar->maximum()
            && lastLineInView();
    }));

    expectIdleControls();
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
    EXPECT_EQ(form1->Label5->text(), QStringLiteral("Отключение завершено."));
    EXPECT_EQ(form1->Progress->barMax(), 200000);
    EXPECT_EQ(form1->Progress->barPosition(), 200000);
    EXPECT_EQ(form1->Bar->value(), form1->Bar->maximum());
    EXPECT_GT(form1->Bar->maximum(), 1);
    QListWidgetItem* last = form1->ListBox1->item(form1->ListBox1->count() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(), QStringLiteral("Отключение завершено."));
    const QRect lastRow = form1->ListBox1->visualItemRect(last);
    EXPECT_TRUE(form1->ListBox1->viewport()->rect().contains(lastRow))
        << "the last log line is not in view: " << lastRow.y() << " of " << form1->ListBox1->viewport()->height();
}


// The run's question is a modal dialog in the window: its heading, details and one button per
// answer; the chosen button's index goes back to the run. It comes unasked in the middle of a
// run, so Return gives the cancel answer as Escape does: another answer takes a click or that
// button's own key. A title bar with the close box only: nothing to minimise or maximise.
struct QuestionAnswerCase {
    const char* name;
    friend void PrintTo(const QuestionAnswerCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(TQuestionDialog&)> act;
    int expected;
};

class RunQuestionDialog : public RunWindowTest, public testing::WithParamInterface<QuestionAnswerCase> {};

TEST_P(RunQuestionDialog, GivesTheChosenAnswer)
{
    createWindows();
    const RunQuestion question{QStringLiteral("Сервер"), QStringLiteral("Доверять серверу?"),
                               QStringLiteral("SHA256:abc"),
                               {QStringLiteral("Один раз"), QStringLiteral("Всегда"), QStringLiteral("Отмена")}, 2};
    QString heading;
    QString details;
    Qt::WindowFlags flags;
    std::vector<bool> defaults;
    onNextModal([&](QWidget* dialog) {
        auto* asked = qobject_cast<TQuestionDialog*>(dialog);
        ASSERT_NE(asked, nullptr);
        heading = asked->Heading->text();
        details = asked->Details->toPlainText();
        flags = asked->windowFlags();
        ASSERT_EQ(asked->Answers.size(), 3u);
        for (const QPushButton* answer : asked->Answers)
            defaults.push_back(answer->isDefault());
        GetParam().act(*asked);
    });

    EXPECT_EQ(form1->RunEvents().askUser(question), GetParam().expected);
    EXPECT_EQ(heading, question.heading);
    EXPECT_EQ(details, question.details);
    EXPECT_EQ(defaults, (std::vector<bool>{false, false, true})) << "the cancel answer is the default button";
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RunQuestionDialog,
    testing::Values(
        QuestionAnswerCase{"SecondButton", [](TQuestionDialog& d) { QTest::mouseClick(d.Answers[1], Qt::LeftButton); }, 1},
        QuestionAnswerCase{"Enter", [](TQuestionDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 2},
        QuestionAnswerCase{"EnterInTheDetails", [](TQuestionDialog& d) { QTest::keyClick(d.Details, Qt::Key_Return); }, 2},
        QuestionAnswerCase{"KeypadEnter", [](TQuestionDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); }, 2},
        QuestionAnswerCase{"SpaceOnTheFirstButton",
                           [](TQuestionDialog& d) {
                               d.Answers[0]->setFocus();
                               QTest::keyClick(d.Answers[0], Qt::Key_Space);
                           },
                           0},
        QuestionAnswerCase{"Escape", [](TQuestionDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
        QuestionAnswerCase{"CloseBox", [](TQuestionDialog& d) { d.close(); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
