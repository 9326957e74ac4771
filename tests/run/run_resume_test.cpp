// A broken upload goes on where it broke: send runs against the scripted FTP server whose
// first store of a 5 MiB file is dropped after 3 MiB. The next store of that item asks SIZE
// and resumes only when everything fits; otherwise, and for every file never broken, the
// dialogue is exactly the usual one. What the runs remember lives in the session.
#include "run/send_run_fixture.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kResumeStatus = QStringLiteral("Resuming transfer at 3145728 bytes");

using Answer = ScriptedFtpServer::Answer;

class RunResumeTest : public SendRunFixture {
protected:
    QStringList lastConnectionFromCwd() const { return fromLastCwd(scripted); }

    // What the session remembers of the broken store of the item with this local path.
    std::optional<BrokenStore> brokenStoreOf(const QString& localPath) const
    {
        return servers.brokenStoreFor(StoreTarget{scripted.host(), QStringLiteral("Anonymous"), QStringLiteral("incoming"),
                                                  QStringLiteral("big.bin"), localPath});
    }

    // One undescribed 5 MiB item whose first store the server drops after 3 MiB.
    void sendAndBreakAfterThreeMiB()
    {
        pointAtScripted(scripted);
        content = readWholeFile(makeFile(QStringLiteral("big.bin"), 5 * kMiB));
        path = filesDir.filePath(QStringLiteral("big.bin"));
        enqueue({path});
        ScriptedFtpServer::DataPlan drop;
        drop.dropAfterBytes = 3 * kMiB;
        scripted.setDataPlan(drop);

        send();

        ASSERT_FALSE(queue.item(0).sent);
        ASSERT_TRUE(view.logLines().contains(QStringLiteral("Не удалось передать файл %1").arg(path)));
        ASSERT_EQ(scripted.uploads().size(), 1);
        ASSERT_EQ(scripted.uploads()[0].data, content.left(3 * kMiB));
        ASSERT_TRUE(brokenStoreOf(path).has_value());
        scripted.setDataPlan({});
    }

    // The server holds the first 3 MiB and takes REST there.
    void answerResumeOffer()
    {
        scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 3145728")));
        scripted.answer(QStringLiteral("REST"), Answer::reply(QStringLiteral("350 Restarting at 3145728.")));
    }

    // ... goes on from there, and then holds the whole file.
    void answerSizeAndRest()
    {
        answerResumeOffer();
        scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 5242880")));
    }

    void expectResumedUpload(int uploadIndex) const
    {
        const auto uploads = scripted.uploads();
        ASSERT_GT(uploads.size(), uploadIndex);
        EXPECT_EQ(uploads[uploadIndex].command, QStringLiteral("STOR big.bin"));
        EXPECT_EQ(uploads[uploadIndex].data, content.mid(3 * kMiB));
        EXPECT_TRUE(uploads[uploadIndex].complete);
    }

    ScriptedFtpServer scripted;
    QByteArray content;
    QString path;
};

TEST_F(RunResumeTest, TheNextRunGoesOnFromTheServersCopy)
{
    sendAndBreakAfterThreeMiB();
    answerSizeAndRest();

    send();

    EXPECT_EQ(lastConnectionFromCwd(),
              (QStringList{"CWD incoming", "SIZE big.bin", "PORT *", "REST 3145728", "STOR big.bin", "SIZE big.bin"}));
    expectResumedUpload(1);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(brokenStoreOf(path).has_value());
    const QStringList run = view.logLines();
    const qsizetype resumed = run.indexOf(kResumeStatus);
    ASSERT_GT(resumed, 0) << run.join('\n').toStdString();
    EXPECT_EQ(run[resumed - 1], QStringLiteral("Начата передача файла..."));
    EXPECT_EQ(run[resumed + 1], QStringLiteral("Передача файла big.bin завершена успешно!"));
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

TEST_F(RunResumeTest, TheRetryOfTheSameRunGoesOnFromTheServersCopy)
{
    pointAtScripted(scripted);
    content = readWholeFile(makeFile(QStringLiteral("big.bin"), 5 * kMiB));
    path = filesDir.filePath(QStringLiteral("big.bin"));
    enqueue({path});
    retry = true;
    retryPause = std::chrono::milliseconds(50);
    ScriptedFtpServer::DataPlan drop;
    drop.dropAfterBytes = 3 * kMiB;
    scripted.setDataPlan(drop);
    // The server has taken the plan for this store; the retry's store is not dropped. (The retry
    // reads the queue on this thread first, so it cannot begin before this.)
    view.duringFirstTransfer([this] { scripted.setDataPlan({}); });
    answerSizeAndRest();

    send();

    EXPECT_EQ(scripted.connectionCount(), 2);
    EXPECT_EQ(lastConnectionFromCwd(),
              (QStringList{"CWD incoming", "SIZE big.bin", "PORT *", "REST 3145728", "STOR big.bin", "SIZE big.bin"}));
    expectResumedUpload(1);
    EXPECT_TRUE(queue.item(0).sent);
    const QStringList log = view.logLines();
    const qsizetype failed = log.indexOf(QStringLiteral("Не удалось передать файл %1").arg(path));
    const qsizetype resumed = log.indexOf(kResumeStatus);
    ASSERT_GE(failed, 0) << log.join('\n').toStdString();
    EXPECT_GT(resumed, failed);
    EXPECT_TRUE(log.contains(QStringLiteral("Передача файла big.bin завершена успешно!")));
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectEndedCleanly();
}

// proftpd's default: REST is taken, the STOR after it refused. The same attempt stores the whole
// file, the bar starting from 0, and nothing of the broken store is used again.
TEST_F(RunResumeTest, RefusedResumeStoresTheWholeFileInTheSameAttempt)
{
    sendAndBreakAfterThreeMiB();
    answerResumeOffer();
    scripted.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("451 Append/Restart not permitted, try again")));

    send();

    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{"CWD incoming", "SIZE big.bin", "PORT *", "REST 3145728",
                                                    "STOR big.bin", "PORT *", "STOR big.bin"}));
    const auto uploads = scripted.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1].data, content);
    EXPECT_EQ(view.barBegins(), QList<qint64>{0});
    ASSERT_FALSE(view.progressPositions().isEmpty());
    EXPECT_EQ(view.progressPositions().last(), 5 * kMiB);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(brokenStoreOf(path).has_value());
    const QStringList run = view.logLines();
    const qsizetype refused = run.indexOf(QStringLiteral("Resuming refused; storing the whole file."));
    ASSERT_GT(refused, 0) << run.join('\n').toStdString();
    EXPECT_LT(run.indexOf(kResumeStatus), refused);
    EXPECT_EQ(run[refused + 1], QStringLiteral("Передача файла big.bin завершена успешно!"));
    expectLogFileMatchesLog();
}

// The whole store that follows a refused resume is refused too: the item failed, and its broken
// store is forgotten all the same, so the next run does not try to resume again.
TEST_F(RunResumeTest, RefusedResumeIsForgottenWhenTheWholeStoreFailsToo)
{
    sendAndBreakAfterThreeMiB();
    answerResumeOffer();
    scripted.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("451 Append/Restart not permitted, try again")));
    scripted.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("553 Could not create file.")));

    send();

    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(brokenStoreOf(path).has_value());

    send();

    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{"CWD incoming", "PORT *", "STOR big.bin"}));
    EXPECT_EQ(scripted.uploads().last().data, content);
    EXPECT_TRUE(queue.item(0).sent);
}

// A server that takes REST and then writes from byte 0 leaves a short file: the SIZE after the
// store tells, the file is not reported as sent, and the next run stores it whole.
TEST_F(RunResumeTest, ResumedCopyOfTheWrongSizeIsNotSentAndGoesWholeNextTime)
{
    sendAndBreakAfterThreeMiB();
    answerResumeOffer();
    scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 2097152")));

    send();

    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(brokenStoreOf(path).has_value());
    const QStringList run = view.logLines();
    const qsizetype wrong = run.indexOf(QStringLiteral("The file on the server has 2097152 bytes instead of 5242880."));
    ASSERT_GE(wrong, 0) << run.join('\n').toStdString();
    EXPECT_EQ(run.value(wrong + 1), QStringLiteral("Не удалось передать файл %1").arg(path));
    EXPECT_FALSE(run.contains(QStringLiteral("Передача файла big.bin завершена успешно!")));

    send();

    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{"CWD incoming", "PORT *", "STOR big.bin"}));
    EXPECT_EQ(scripted.uploads().last().data, content);
    EXPECT_TRUE(queue.item(0).sent);
}

// Two queue items with the same remote name (the default is the bare file name): storing one
// overwrites the server's copy, so the other's broken store can never go on from it.
TEST_F(RunResumeTest, StoringAnotherItemToTheSameNameForgetsTheBrokenStore)
{
    sendAndBreakAfterThreeMiB();
    QDir().mkpath(filesDir.filePath(QStringLiteral("other")));
    const QString otherPath = filesDir.filePath(QStringLiteral("other/big.bin"));
    const QByteArray otherContent(4 * kMiB, '\x5A');
    writeWholeFile(otherPath, otherContent);
    queue.append(otherPath);
    queue.exchange(0, 1); // the other file goes first
    ASSERT_EQ(queue.item(0).remoteName, queue.item(1).remoteName);
    ASSERT_TRUE(brokenStoreOf(queue.item(1).localPath).has_value());
    // What a server holding the other file would answer, should anybody ask.
    answerResumeOffer();

    send();

    EXPECT_EQ(lastConnectionFromCwd(), (QStringList{"CWD incoming", "PORT *", "STOR big.bin", "PORT *", "STOR big.bin"}));
    const auto uploads = scripted.uploads();
    ASSERT_EQ(uploads.size(), 3);
    EXPECT_EQ(uploads[1].data, otherContent);
    EXPECT_EQ(uploads[2].data, content);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
}

// Every other case stores the whole file, with or without asking first.
struct WholeStoreCase {
    const char* name;
    const char* sizeAnswer;  // null: the server refuses SIZE (502)
    bool changeLocalFile;
    bool asksSize;
    friend void PrintTo(const WholeStoreCase& c, std::ostream* os) { *os << c.name; }
};

class RunResumeWholeStore : public RunResumeTest, public ::testing::WithParamInterface<WholeStoreCase> {};

TEST_P(RunResumeWholeStore, StoresTheWholeFileWithoutRest)
{
    const WholeStoreCase& c = GetParam();
    sendAndBreakAfterThreeMiB();
    if (c.sizeAnswer)
        scripted.answer(QStringLiteral("SIZE"), Answer::reply(QString::fromUtf8(c.sizeAnswer)));
    if (c.changeLocalFile) {
        // Same size, other bytes, another time: a different file.
        content = readWholeFile(path);
        for (qint64 i = 0; i < content.size(); i += 4096)
            content[i] = static_cast<char>(content[i] ^ 0x5A);
        writeWholeFile(path, content);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }

    send();

    QStringList expected{"CWD incoming"};
    if (c.asksSize)
        expected << QStringLiteral("SIZE big.bin");
    expected << QStringLiteral("PORT *") << QStringLiteral("STOR big.bin");
    EXPECT_EQ(lastConnectionFromCwd(), expected);
    const auto uploads = scripted.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1].data, content);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("Resuming transfer")));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunResumeWholeStore, ::testing::Values(
    WholeStoreCase{"sizeRefused", nullptr, false, true},
    WholeStoreCase{"sizeNoSuchFile", "550 No such file.", false, true},
    WholeStoreCase{"sizeZero", "213 0", false, true},
    WholeStoreCase{"sizeOfTheWholeFile", "213 5242880", false, true},
    WholeStoreCase{"sizeAboveTheFile", "213 6000000", false, true},
    WholeStoreCase{"localFileChanged", "213 3145728", true, false}),
    [](const ::testing::TestParamInfo<WholeStoreCase>& info) { return std::string(info.param.name); });

// Files never broken: the dialogue of every run so far, with no SIZE. The description file is
// never resumed, even after its own store broke.
TEST_F(RunResumeTest, FirstStoresAndDescriptionFilesAskNothing)
{
    pointAtScripted(scripted);
    const QString first = makeFile(QStringLiteral("first.bin"), 200000);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    enqueue({first, second});
    describe(0, QStringLiteral("Игры"), QStringLiteral("first.bin"), QStringLiteral("Новая"));
    describe(1, QStringLiteral("Игры"), QStringLiteral("second.bin"), QStringLiteral("Тоже"));
    // The first description store is dropped after 10 of its bytes. (The run marks the file sent
    // on this thread before the description goes, so the plan is in place by then.)
    view.duringFirstTransfer([this] {
        ScriptedFtpServer::DataPlan drop;
        drop.dropAfterBytes = 10;
        scripted.setDataPlan(drop);
    }, 200000);

    send();

    EXPECT_EQ(scripted.maskedCommands(),
              (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST", "CWD incoming",
                           "PORT *", "STOR first.bin", "PORT *", "STOR first.bin.txt"}));
    ASSERT_TRUE(queue.item(0).sent);
    ASSERT_TRUE(view.logLines().contains(QStringLiteral("Не удалось совершить передачу файла.")));
    EXPECT_FALSE(servers.brokenStoreFor(StoreTarget{scripted.host(), QStringLiteral("Anonymous"), QStringLiteral("incoming"),
                                                    QStringLiteral("first.bin"), first})
                     .has_value());

    // Next run: both items whole, descriptions whole; nothing asks for a size.
    scripted.setDataPlan({});
    send();

    EXPECT_EQ(lastConnectionFromCwd(),
              (QStringList{"CWD incoming", "PORT *", "STOR first.bin", "PORT *", "STOR first.bin.txt",
                           "PORT *", "STOR second.bin", "PORT *", "STOR second.bin.txt"}));
    EXPECT_TRUE(queue.item(1).sent);
}

// The progress of a resumed store covers the whole file: the bar starts at the resumed share and
// ends full.
TEST_F(RunResumeTest, TheBarStartsAtTheResumedShareAndEndsFull)
{
    sendAndBreakAfterThreeMiB();
    answerSizeAndRest();

    send();

    EXPECT_EQ(view.barBegins(), QList<qint64>{3 * kMiB});
    const QList<qint64> positions = view.progressPositions();
    ASSERT_FALSE(positions.isEmpty());
    // The share the server already held and the first piece.
    EXPECT_EQ(positions.first(), 3 * kMiB + 32 * 1024);
    EXPECT_EQ(positions.last(), 5 * kMiB);
    expectResumedUpload(1);
}

// A store broken in the middle against each real server, then the next run: the file arrives
// whole, byte for byte, with its success line. proftpd as hosting panels run it
// (AllowStoreRestart off) refuses the resume, and the same attempt stores the whole file; the
// others let it go on from their copy.
class RunResumeRealServer : public SendRunFixture, public ::testing::WithParamInterface<RealFtpServer::Kind> {};

TEST_P(RunResumeRealServer, BrokenStoreArrivesWholeInTheNextRun)
{
    QString whyNot;
    server = RealFtpServer::start(GetParam(), {}, &whyNot);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    pointAtServer();
    const QString path = makeFile(QStringLiteral("big.bin"), 24 * kMiB);
    const QByteArray content = readWholeFile(path);
    const QString onDisk = QDir(server->uploadDir()).filePath(QStringLiteral("big.bin"));
    enqueue({path});

    // The stop in the middle of the file, once the server's copy holds something to go on from
    // (a server may drop what is still in its buffers when the abort arrives).
    std::atomic<bool> stopped{false};
    hooked.atFirstProgress(8 * kMiB, [&] {
        stopped = true;
        waitForFileSize(onDisk, kMiB);
        run->requestStop();
    });
    send();
    ASSERT_TRUE(stopped) << view.logLines().join('\n').toStdString();
    ASSERT_FALSE(queue.item(0).sent);
    ASSERT_TRUE(servers.brokenStoreFor(StoreTarget{connection.server, QStringLiteral("Anonymous"), connection.folder,
                                                   QStringLiteral("big.bin"), path})
                    .has_value());
    const std::optional<qint64> closedAt = sizeOnceClosed(onDisk);
    ASSERT_TRUE(closedAt) << "the server still holds its copy open 30 s after the run ended";
    const qint64 partial = *closedAt;
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, content.size());

    send();

    const QStringList run = view.logLines();
    const QString shown = run.join('\n');
    EXPECT_TRUE(shown.contains(QStringLiteral("Resuming transfer at "))) << shown.toStdString();
    const qsizetype refused = run.indexOf(QStringLiteral("Resuming refused; storing the whole file."));
    EXPECT_EQ(refused >= 0, GetParam() == RealFtpServer::Kind::Proftpd) << shown.toStdString();
    EXPECT_TRUE(run.mid(std::max<qsizetype>(refused, 0)).contains(QStringLiteral("Передача файла big.bin завершена успешно!")))
        << shown.toStdString();
    EXPECT_EQ(readWholeFile(onDisk), content);
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_FALSE(servers.brokenStoreFor(StoreTarget{connection.server, QStringLiteral("Anonymous"), connection.folder,
                                                    QStringLiteral("big.bin"), path})
                     .has_value());
}

INSTANTIATE_TEST_SUITE_P(Servers, RunResumeRealServer, ::testing::ValuesIn(everyServerKind()), ServerKindName());

} // namespace
