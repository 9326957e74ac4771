// The warning about undescribed files and the description files, in runs against a real
// server (bytes on disk) and the scripted one (a refused upload, no connection at all).
#include "forms/send_run_fixture.h"

#include <QKeyEvent>

namespace {

// Covers the warning shown before a run when queued files lack a description, and the description
// files uploaded after the files that have one. The warning is answered in each possible way to
// see whether the run goes on to connect. The description tests queue fully described items, so
// send() is told to expect no warning, and then follow the description from its temporary copy to
// the server, including a refused upload and a copy that cannot be written.
class WarningTest : public SendRunTest {
protected:
    // Two small files, both with a real folder and description.
    std::pair<QString, QString> queueTwoDescribedFiles()
    {
        const QString first = makeFile(QStringLiteral("first.bin"), 10);
        const QString second = makeFile(QStringLiteral("second.bin"), 10);
        addThroughDialog({first, second});
        // Replaces the placeholders with real texts; an item still carrying them would bring up
        // the warning.
        form1->Queue.replaceTexts(0, first, QStringLiteral("Папка"), QStringLiteral("first.bin"), QStringLiteral("Описание"));
        form1->Queue.replaceTexts(1, second, QStringLiteral("Папка"), QStringLiteral("second.bin"), QStringLiteral("Описание"));
        return {first, second};
    }
};

// The four ways out of the warning dialog, and whether the run goes on.
struct WarningCase {
    const char* name;
    // Receives the open dialog and must close it, because the run waits until it is answered.
    std::function<void(TDanger*)> answer;
    bool runGoesOn;
};

// Makes GoogleTest print the case's name in place of its raw bytes.
void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class WarningAnswerTest : public SendRunTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningAnswerTest, OnlyCancelAndEscapeStopTheRunBeforeItConnects)
{
    ScriptedFtpServer scripted;
    createWindows();
    pointAtScripted(scripted);
    const QString path = makeFile(QStringLiteral("plain.bin"), 10);
    addThroughDialog({path});
    bool listed = false;
    // Registered before send(), which does not return while the dialog is open. The cast relies on
    // the warning being the next modal window to appear.
    onNextModal([&](QWidget* dialog) {
        auto* warning = static_cast<TDanger*>(dialog);
        // Checked while the dialog is open and kept for later; the list shows the bare file name,
        // not the full path.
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
        // Cancelling comes before anything is done: no connection, no log line, no log file, and
        // no closing text in Label3.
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

// Closing the window by its box counts as going on, whereas Escape counts as cancelling. Both keys
// are sent to the list, which shows that they work while it receives the input.
INSTANTIATE_TEST_SUITE_P(
    Answers, WarningAnswerTest,
    ::testing::Values(
        WarningCase{"ContinueButton", [](TDanger* d) { QTest::mouseClick(d->BitBtn1, Qt::LeftButton); }, true},
        WarningCase{"Enter", [](TDanger* d) { QTest::keyClick(d->ListBox1, Qt::Key_Return); }, true},
        WarningCase{"CloseBox", [](TDanger* d) { d->close(); }, true},
        WarningCase{"CancelButton", [](TDanger* d) { QTest::mouseClick(d->BitBtn2, Qt::LeftButton); }, false},
        WarningCase{"Escape", [](TDanger* d) { QTest::keyClick(d->ListBox1, Qt::Key_Escape); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarningTest, ADescribedItemLeavesItsDescriptionFileBesideIt)
{
    startServer();
    QTemporaryDir ownTemp;   // the run's copies go here, apart from other tests'
    // Has to be set before createWindows, which builds the windows with these services.
    services.tempDir = ownTemp.path();
    createWindows();
    pointAtServer();
    const QString path = makeFile(QStringLiteral("game.bin"), 40000);
    addThroughDialog({path});
    form1->Queue.replaceTexts(0, path, QStringLiteral("Игры"), QStringLiteral("game.bin"),
                              QStringLiteral("Новая версия\r\nвторая строка"));

    send(/*expectWarning=*/false);   // everything described: no warning

    EXPECT_EQ(uploaded(QStringLiteral("game.bin")), readWholeFile(path));
    // The description file is named after the uploaded file with .txt added. Its first line names
    // the target folder, Игры here, then the description follows line by line; each line,
    // including the last, ends in CR LF, and the text is in code page 1251.
    EXPECT_EQ(uploaded(QStringLiteral("game.bin.txt")),
              cp1251::encode(QStringLiteral("переложить в папку Игры\r\nНовая версия\r\nвторая строка\r\n")));
    const QStringList log = logLines();
    const qsizetype success = log.indexOf(QStringLiteral("Передача файла game.bin завершена успешно!"));
    ASSERT_GE(success, 0);
    // The general start line appears for the description upload as well, between the description's
    // own start and end lines.
    EXPECT_EQ(log.mid(success, 4),
              (QStringList{QStringLiteral("Передача файла game.bin завершена успешно!"),
                           QStringLiteral("Начата передача файла описания для %1").arg(path),
                           QStringLiteral("Начата передача файла..."),
                           QStringLiteral("Передача описания завершена")}));
    EXPECT_EQ(beeps, 1);
    // The local copy is gone: nothing is left in the temporary folder.
    EXPECT_TRUE(QDir(ownTemp.path()).isEmpty());
}

TEST_F(WarningTest, AFailedDescriptionUploadIsLoggedAndTheRunGoesOn)
{
    ScriptedFtpServer scripted;
    createWindows();
    pointAtScripted(scripted);
    const auto [first, second] = queueTwoDescribedFiles();
    // Answers are used in order, so this ordinary one is needed to let first.bin through; the
    // refusal below then meets the second STOR, first.bin.txt. The two uploads of the second item
    // get normal answers.
    scripted.answer(QStringLiteral("STOR"), ScriptedFtpServer::Answer::reply(QStringLiteral("150 Go.")));
    scripted.answer(QStringLiteral("STOR"), ScriptedFtpServer::Answer::reply(QStringLiteral("553 Not allowed.")));

    send(/*expectWarning=*/false);

    const QStringList log = logLines();
    const qsizetype failed = log.indexOf(QStringLiteral("Не удалось совершить передачу файла."));
    ASSERT_GE(failed, 0) << log.join('\n').toStdString();
    // The server's own wording is not logged for a description; the general failure line stands
    // for it.
    EXPECT_FALSE(log.contains(QStringLiteral("Not allowed.")));
    EXPECT_TRUE(log.mid(failed).contains(QStringLiteral("Передача файла second.bin завершена успешно!")));
    // This line comes from the second item, whose description does arrive.
    EXPECT_TRUE(log.contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR first.bin"), QStringLiteral("STOR first.bin.txt"),
                           QStringLiteral("STOR second.bin"), QStringLiteral("STOR second.bin.txt")}));
}

} // namespace

namespace {

TEST_F(WarningTest, ADescriptionCopyThatCannotBeWrittenEndsTheRunAndIsReported)
{
    ScriptedFtpServer scripted;
    // A folder that does not exist, so creating the temporary copy of the description fails.
    services.tempDir = filesDir.filePath(QStringLiteral("no-such-folder"));
    createWindows();
    pointAtScripted(scripted);
    const auto [first, second] = queueTwoDescribedFiles();

    send(/*expectWarning=*/false);

    // The window is back at rest with the connection closed and the log saved, then the box.
    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File not found.")});
    // The file was uploaded before its description was prepared, so it keeps its mark; the second
    // item is never reached.
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_FALSE(form1->Queue.item(1).sent);
    EXPECT_EQ(logLines().last(), QStringLiteral("Отключение завершено."));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Начата передача файла описания для %1").arg(first)));
    // The failure happens on the local side, before any STOR for the description is sent.
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")), QStringList{QStringLiteral("STOR first.bin")});
    EXPECT_TRUE(scripted.waitForDisconnect());
    expectIdleControls();
    expectLogFileMatchesList();
    // The end of the run makes the one sound; the error box is recorded separately.
    EXPECT_EQ(beeps, 1);
}

} // namespace
