// Description files in send runs: against a real server (bytes on disk) and the scripted one (a
// refused upload, a local copy that cannot be written).
#include "run/send_run_fixture.h"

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

} // namespace
