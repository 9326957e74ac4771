// A store cut in the middle and then resumed against real FTP servers (pyftpdlib, vsftpd,
// proftpd, pure-ftpd, started by each test on a free loopback port): the server's SIZE answer, REST and the rest
// of the file, and the file on the server's disk byte for byte.
#include "ftp_client_fixture.h"
#include "support/real_ftp_server.h"


namespace {

constexpr qint64 kMiB = 1024 * 1024;

class FtpRealServerResume : public ::testing::TestWithParam<RealFtpServer::Kind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString whyNot;
        // proftpd refuses REST before STOR unless told otherwise: these cases are about a
        // server that accepts it.
        RealFtpServer::Options options;
        options.allowStoreRestart = true;
        server = RealFtpServer::start(GetParam(), options, &whyNot);
        if (!server)
            GTEST_SKIP() << whyNot.toStdString();
        pointAsGuest(ftp, calls, server->host(), std::chrono::seconds(20));
    }

    void connectToUploadFolder()
    {
        ftp.Connect();
        ftp.ChangeDir(server->uploadFolder());
        calls.clear();
    }

    std::unique_ptr<RealFtpServer> server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QTemporaryDir dir;
};

TEST_P(FtpRealServerResume, CutFileGoesOnAndArrivesByteForByte)
{
    const qint64 size = 8 * kMiB + 123;
    const QByteArray content = patternBytes(size, 5);
    const QString path = dir.filePath(QStringLiteral("game.bin"));
    writeWholeFile(path, content);
    const QString name = QStringLiteral("game.bin");
    const QString onDisk = server->uploadDir() + QStringLiteral("/game.bin");

    // Cut: the stop button after 3 MiB, as a user would press it. A server may drop what is
    // still in its socket buffers when ABOR arrives, so the press waits (bounded) until the
    // server's copy holds some bytes: otherwise nothing would be there to go on from.
    connectToUploadFolder();
    bool cut = false;
    calls.onWork = [&](qint64 count) {
        if (!cut && count >= 3 * kMiB) {
            cut = true;
            waitForFileSize(onDisk, kMiB);
            ftp.RequestStop();
        }
    };
    EXPECT_THROW(ftp.Put(path, name), EIdException);
    ASSERT_TRUE(cut);
    const qint64 reached = ftp.LastPosition();
    EXPECT_GE(reached, 3 * kMiB);
    EXPECT_LT(reached, size);
    ftp.Disconnect();
    calls.onWork = nullptr;
    const std::optional<qint64> closedAt = sizeOnceClosed(onDisk);
    ASSERT_TRUE(closedAt) << "the server still holds its copy open 30 s after the client went away";
    const qint64 partial = *closedAt;
    ASSERT_GT(partial, 0);
    ASSERT_LE(partial, reached);
    ASSERT_EQ(readWholeFile(onDisk), content.left(partial));

    // Resume on a new connection, from what the server says it holds.
    connectToUploadFolder();
    const qint64 remote = ftp.Size(name);
    EXPECT_EQ(remote, partial);
    ftp.Put(path, name, remote);

    EXPECT_EQ(readWholeFile(onDisk), content);
    EXPECT_EQ(calls.statuses, (QStringList{QStringLiteral("Starting FTP transfer"),
                                           QStringLiteral("Resuming transfer at %1 bytes").arg(remote),
                                           QStringLiteral("Transfer complete")}));
    EXPECT_EQ(calls.workBegins, QList<qint64>{size});
    ASSERT_FALSE(calls.works.isEmpty());
    EXPECT_EQ(calls.works.first(), std::min(remote + 32768, size));
    EXPECT_EQ(calls.works.last(), size);
    EXPECT_EQ(ftp.LastPosition(), size);
    EXPECT_EQ(ftp.Size(name), size);
    ftp.Disconnect();
}

TEST_P(FtpRealServerResume, SizeOfAMissingFileIsRefused)
{
    connectToUploadFolder();

    EXPECT_EQ(ftp.Size(QStringLiteral("no-such-file.bin")), -1);
    EXPECT_TRUE(ftp.Connected());
    ftp.ChangeDir(server->uploadFolder()); // still in step
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerResume, ::testing::ValuesIn(everyServerKind()),
                         ServerKindName());

} // namespace
