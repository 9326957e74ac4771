// Description files in send runs: against a real server (bytes on disk) and the scripted one (a
// refused upload, a local copy that cannot be written).
#include "run/send_run_fixture.h"

#include "core/run/owner_mailbox.h"
#include "core/run/owner_thread.h"

#include <QObject>

#include <atomic>

namespace {

class DescriptionRunTest : public SendRunFixture {
protected:
    // Two small files, both with a real folder and description.
    std::pair<QString, QString> queueTwoDescribedFiles()
    {
        const QString first = makeFile(QStringLiteral("first.bin"), 10);
        const QString second = makeFile(QStringLiteral("second.bin"), 10);
        enqueue({first, second});
        describe(0, QStringLiteral("Папка"), QStringLiteral("first.bin"), QStringLiteral("Описание"));
        describe(1, QStringLiteral("Папка"), QStringLiteral("second.bin"), QStringLiteral("Описание"));
        return {first, second};
    }
};

TEST_F(DescriptionRunTest, ADescribedItemLeavesItsDescriptionFileBesideIt)
{
    startServer();
    pointAtServer();
    const QString path = makeFile(QStringLiteral("game.bin"), 40000);
    enqueue({path});
    describe(0, QStringLiteral("Игры"), QStringLiteral("game.bin"), QStringLiteral("Новая версия\r\nвторая строка"));

    send();

    EXPECT_EQ(uploaded(QStringLiteral("game.bin")), readWholeFile(path));
    EXPECT_EQ(uploaded(QStringLiteral("game.bin.txt")),
              cp1251::encode(QStringLiteral("переложить в папку Игры\r\nНовая версия\r\nвторая строка\r\n")));
    const QStringList log = view.logLines();
    const qsizetype success = log.indexOf(QStringLiteral("Передача файла game.bin завершена успешно!"));
    ASSERT_GE(success, 0);
    EXPECT_EQ(log.mid(success, 4),
              (QStringList{QStringLiteral("Передача файла game.bin завершена успешно!"),
                           QStringLiteral("Начата передача файла описания для %1").arg(path),
                           QStringLiteral("Начата передача файла..."),
                           QStringLiteral("Передача описания завершена")}));
    // The local copy is gone: nothing is left in the folder for the copies.
    EXPECT_TRUE(QDir(tempDir).isEmpty());
    expectEndedCleanly();
}

TEST_F(DescriptionRunTest, AFailedDescriptionUploadIsLoggedAndTheRunGoesOn)
{
    ScriptedFtpServer scripted;
    pointAtScripted(scripted);
    queueTwoDescribedFiles();
    scripted.answer(QStringLiteral("STOR"), ScriptedFtpServer::Answer::reply(QStringLiteral("150 Go.")));
    scripted.answer(QStringLiteral("STOR"), ScriptedFtpServer::Answer::reply(QStringLiteral("553 Not allowed.")));

    send();

    const QStringList log = view.logLines();
    const qsizetype failed = log.indexOf(QStringLiteral("Не удалось совершить передачу файла."));
    ASSERT_GE(failed, 0) << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Not allowed.")));
    EXPECT_TRUE(log.mid(failed).contains(QStringLiteral("Передача файла second.bin завершена успешно!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")),
              (QStringList{QStringLiteral("STOR first.bin"), QStringLiteral("STOR first.bin.txt"),
                           QStringLiteral("STOR second.bin"), QStringLiteral("STOR second.bin.txt")}));
}

// The run ends with the connection closed and the log saved, then hands the failure to its owner.
TEST_F(DescriptionRunTest, ADescriptionCopyThatCannotBeWrittenEndsTheRunAndIsReported)
{
    ScriptedFtpServer scripted;
    tempDir = filesDir.filePath(QStringLiteral("no-such-folder"));
    pointAtScripted(scripted);
    const auto [first, second] = queueTwoDescribedFiles();

    send();

    // The message as the run raised it (the error box adds the closing full stop).
    EXPECT_EQ(view.failureText(), QStringLiteral("File not found"));
    EXPECT_EQ(view.stopButtonAtEnd(), std::optional<bool>(false));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_EQ(view.logLines().last(), QStringLiteral("Отключение завершено."));
    EXPECT_TRUE(view.logLines().contains(QStringLiteral("Начата передача файла описания для %1").arg(first)));
    EXPECT_EQ(scripted.maskedCommands().filter(QStringLiteral("STOR")), QStringList{QStringLiteral("STOR first.bin")});
    EXPECT_TRUE(scripted.waitForDisconnect());
    expectLogFileMatchesLog();
}

// A file stored without a remote name (STOU) gets a name the server chooses. Where a reply
// names it, the description goes beside it; otherwise to ".txt" as always.
struct ChosenNameCase {
    const char* name;
    friend void PrintTo(const ChosenNameCase& c, std::ostream* os) { *os << c.name; }
    const char* goAhead;        // the answer to STOU
    const char* transferEnd;    // the final reply after its data; null: the default one
    const char* descriptionCommand;
};

class DescriptionBesideChosenName : public DescriptionRunTest, public ::testing::WithParamInterface<ChosenNameCase> {};

TEST_P(DescriptionBesideChosenName, GoesWhereTheServerSaidTheFileIs)
{
    const ChosenNameCase& c = GetParam();
    ScriptedFtpServer scripted;
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("game.bin"), 10)});
    describe(0, QStringLiteral("Игры"), QString(), QStringLiteral("Новая версия"));
    scripted.answer(QStringLiteral("STOU"), ScriptedFtpServer::Answer::reply(QString::fromUtf8(c.goAhead)));
    if (c.transferEnd)
        scripted.answerTransferEnd(ScriptedFtpServer::Answer::reply(QString::fromUtf8(c.transferEnd)));

    send();

    EXPECT_TRUE(scripted.waitForDisconnect());
    EXPECT_EQ(fromLastCwd(scripted), (QStringList{QStringLiteral("CWD incoming"), QStringLiteral("PORT *"),
                                                  QStringLiteral("STOU"), QStringLiteral("PORT *"),
                                                  QString::fromUtf8(c.descriptionCommand)}));
    const auto uploads = scripted.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1].data, cp1251::encode(QStringLiteral("переложить в папку Игры\r\nНовая версия\r\n")));
    EXPECT_TRUE(view.logLines().contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(queue.item(0).sent);
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DescriptionBesideChosenName,
    ::testing::Values(
        ChosenNameCase{"fileInTheGoAhead", "150 FILE: STOU.1", nullptr, "STOR STOU.1.txt"},
        ChosenNameCase{"fileInAMultiLineGoAhead", "150-FILE: pureftpd.6b245137.a9.0000\n150 Connecting to port 48119",
                       nullptr, "STOR pureftpd.6b245137.a9.0000.txt"},
        ChosenNameCase{"uniqueFileNameInTheFinalReply", "150 Ok to send data.",
                       "226 Transfer complete (unique file name:FTP0042.TMP).", "STOR FTP0042.TMP.txt"},
        ChosenNameCase{"notNamed", "150 Opening BINARY mode data connection.", nullptr, "STOR .txt"},
        ChosenNameCase{"namedWithAPath", "150 FILE: /incoming/STOU.1", nullptr, "STOR .txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several files stored without a name each keep their own description.
TEST_F(DescriptionRunTest, UnnamedFilesDoNotShareOneDescription)
{
    ScriptedFtpServer scripted;
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("one.bin"), 10), makeFile(QStringLiteral("two.bin"), 20)});
    describe(0, QStringLiteral("Игры"), QString(), QStringLiteral("Первая"));
    describe(1, QStringLiteral("Игры"), QString(), QStringLiteral("Вторая"));
    scripted.answer(QStringLiteral("STOU"), ScriptedFtpServer::Answer::reply(QStringLiteral("150 FILE: STOU.1")));
    scripted.answer(QStringLiteral("STOU"), ScriptedFtpServer::Answer::reply(QStringLiteral("150 FILE: STOU.2")));

    send();

    const auto uploads = scripted.uploads();
    ASSERT_EQ(uploads.size(), 4);
    EXPECT_EQ(uploads[1].command, QStringLiteral("STOR STOU.1.txt"));
    EXPECT_EQ(uploads[1].data, cp1251::encode(QStringLiteral("переложить в папку Игры\r\nПервая\r\n")));
    EXPECT_EQ(uploads[3].command, QStringLiteral("STOR STOU.2.txt"));
    EXPECT_EQ(uploads[3].data, cp1251::encode(QStringLiteral("переложить в папку Игры\r\nВторая\r\n")));
    expectEndedCleanly();
}

// The window changes the queue while the run is on its way (on the window's thread, between the
// first file's store and its mark): the run goes on with the queue as it stands then. The first
// file's description file takes its edited texts, the second goes under its new name, the
// removed file is not sent and the one appended in its place is.
TEST_F(DescriptionRunTest, TheRunSendsTheQueueAsTheWindowChangedItMeanwhile)
{
    ScriptedFtpServer scripted;
    pointAtScripted(scripted);
    enqueue({makeFile(QStringLiteral("a.bin"), 10), makeFile(QStringLiteral("b.bin"), 20),
             makeFile(QStringLiteral("c.bin"), 30)});
    for (int i = 0; i < 3; ++i)
        describe(i, QStringLiteral("Игры"), queue.item(i).remoteName, QStringLiteral("Старое"));
    const QString appended = makeFile(QStringLiteral("d.bin"), 40);
    OwnerMailbox window;
    std::atomic<bool> abandoned{false};
    hooked.afterEachStore([&](const QString& remoteName) {
        if (remoteName != QStringLiteral("a.bin"))
            return;
        // The worker waits until the window's thread has made the changes.
        owner_thread::call(window, abandoned, [&] {
            describe(0, QStringLiteral("Игры"), QStringLiteral("a.bin"), QStringLiteral("Новое"));
            describe(1, QStringLiteral("Отчёты"), QStringLiteral("renamed.bin"), QStringLiteral("Второе"));
            queue.removeAt(2);
            queue.append(appended);
        });
    });

    send();

    const auto uploads = scripted.uploads();
    QStringList commands;
    for (const auto& upload : uploads)
        commands << upload.command;
    ASSERT_EQ(commands, (QStringList{QStringLiteral("STOR a.bin"), QStringLiteral("STOR a.bin.txt"),
                                     QStringLiteral("STOR renamed.bin"), QStringLiteral("STOR renamed.bin.txt"),
                                     QStringLiteral("STOR d.bin")}));
    EXPECT_EQ(uploads[1].data, cp1251::encode(QStringLiteral("переложить в папку Игры\r\nНовое\r\n")));
    EXPECT_EQ(uploads[3].data, cp1251::encode(QStringLiteral("переложить в папку Отчёты\r\nВторое\r\n")));
    ASSERT_EQ(queue.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.item(i).sent) << i;
    EXPECT_EQ(queue.item(2).localPath, appended);
    expectEndedCleanly();
}

} // namespace
