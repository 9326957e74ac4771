// The client against real FTP servers (pyftpdlib, vsftpd, proftpd, pure-ftpd from Debian's packages), started on
// a free loopback port by each test: files arrive byte for byte, STOU, replacing a file,
// progress, refusals of a real server.
#include "ftp_client_fixture.h"
#include "support/real_ftp_server.h"

#include <QDir>
#include <QFileInfo>

#include <fstream>
#include <iterator>

namespace {

// Each test gets its own server, client, recorder and temporary folder. Members are destroyed in
// reverse order of declaration, so server, declared first, outlives the client that talks to it.
class FtpRealServer : public ::testing::TestWithParam<RealFtpServer::Kind> {
protected:
    // GTEST_SKIP returns from this helper only, with server still null. Callers therefore make it
    // their last step in SetUp, and GoogleTest then leaves out the test body, which would
    // dereference server.
    void startServer(const RealFtpServer::Options& options = {})
    {
        QString whyNot;
        server = RealFtpServer::start(GetParam(), options, &whyNot);
        if (!server)
            GTEST_SKIP() << whyNot.toStdString();
        pointAsGuest(ftp, calls, server->host(), std::chrono::seconds(20));
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        startServer();
    }

    void connectToUploadFolder()
    {
        ftp.Connect();
        ftp.ChangeDir(server->uploadFolder());
        // Drops what the log-in and the folder change reported, so that the exact status lists in
        // the tests hold the transfer alone.
        calls.clear();
    }

    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        writeWholeFile(path, bytes);
        return path;
    }

    // The path on the server's own disk: the tests compare the stored file directly and need no
    // download through the client under test.
    QString uploaded(const QString& name) const { return server->uploadDir() + QLatin1Char('/') + name; }

    std::unique_ptr<RealFtpServer> server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QTemporaryDir dir;
};

TEST_P(FtpRealServer, FilesArriveByteForByte)
{
    connectToUploadFolder();
    // The sizes sit around the 32768-byte step of the progress reports: nothing at all, a single
    // byte, exactly one piece, one piece and a byte, and 5242887 bytes, which is 160 full pieces
    // and 7 bytes.
    for (const qint64 size : {qint64(0), qint64(1), qint64(32768), qint64(32769), qint64(5 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray content = patternBytes(size, static_cast<int>(size));
        const QString name = QStringLiteral("file-%1.bin").arg(size);
        // The same client and connection serve every size, so without this the statuses of the
        // earlier rounds would pile up and the two-entry list below would not match.
        calls.clear();

        ftp.Put(localFile(name, content), name);

        EXPECT_EQ(readWholeFile(uploaded(name)), content);
        calls.expectProgressTo(size);
        EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete"}));
    }
    EXPECT_TRUE(ftp.Connected());
    ftp.Disconnect();
}

TEST_P(FtpRealServer, CyrillicNameTravelsAsWindows1251)
{
    connectToUploadFolder();
    const QByteArray content = patternBytes(1000);

    // Each Cyrillic letter becomes a single byte on the wire: О is CE, т is F2, ч is F7 and ё is
    // B8. In UTF-8 each would take two.
    ftp.Put(localFile(QStringLiteral("local.bin"), content), QStringLiteral("Отчёт.bin"));

    // The server stores the bytes it got: the Windows-1251 form of the name, which is not
    // UTF-8, so it is opened by its bytes.
    const QByteArray storedPath = QFile::encodeName(server->uploadDir()) + "/\xCE\xF2\xF7\xB8\xF2.bin";
    std::ifstream stored(storedPath.constData(), std::ios::binary);
    ASSERT_TRUE(stored.is_open());
    const std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(QByteArray::fromStdString(bytes), content);
}

TEST_P(FtpRealServer, StouLetsTheServerChooseTheName)
{
    connectToUploadFolder();
    const QByteArray content = patternBytes(100000, 7);
    // The name is unknown until the server has chosen it, so the new file is found as the
    // difference between two listings of the folder.
    const QStringList before = QDir(server->uploadDir()).entryList(QDir::Files);

    ftp.Put(localFile(QStringLiteral("unique.bin"), content), QString());

    QStringList added = QDir(server->uploadDir()).entryList(QDir::Files);
    for (const QString& name : before)
        added.removeAll(name);
    // Exactly one new file is required before first() is used, which needs a list that is not
    // empty.
    ASSERT_EQ(added.size(), 1) << added.join(", ");
    EXPECT_EQ(readWholeFile(uploaded(added.first())), content);
    calls.expectProgressTo(content.size());
    // Each server names the file in its go-ahead ("FILE: <name>").
    EXPECT_EQ(ftp.LastStoredName(), added.first());
}

TEST_P(FtpRealServer, ExistingFileIsReplaced)
{
    connectToUploadFolder();
    ftp.Put(localFile(QStringLiteral("long.bin"), patternBytes(300000, 1)), QStringLiteral("same.bin"));
    ASSERT_EQ(QFileInfo(uploaded(QStringLiteral("same.bin"))).size(), 300000);

    // The second file is much shorter on purpose. A server that wrote over the old copy without
    // cutting it would leave 298766 old bytes behind the 1234 new ones, and the comparison of the
    // whole file would fail.
    ftp.Put(localFile(QStringLiteral("short.bin"), patternBytes(1234, 2)), QStringLiteral("same.bin"));

    EXPECT_EQ(readWholeFile(uploaded(QStringLiteral("same.bin"))), patternBytes(1234, 2));
}

TEST_P(FtpRealServer, MissingFolderIsRefused)
{
    ftp.Connect();

    const auto error = caught<EIdReplyRFCError>([&] { ftp.ChangeDir(QStringLiteral("/no-such-folder")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, 550);
    // The text keeps the line ending that the reply parser adds after each line, so callers that
    // show it must expect a trailing CR LF.
    EXPECT_TRUE(error->Message().endsWith(QLatin1String("\r\n")));
    EXPECT_TRUE(ftp.Connected());
}

TEST_P(FtpRealServer, UnknownAccountIsRefused)
{
    // SetUp has already filled in the guest account, so these must be replaced before Connect,
    // which logs in as well.
    ftp.Options.Username = QStringLiteral("nobody-here");
    ftp.Options.Password = QStringLiteral("wrong");

    const auto error = caught<EIdReplyRFCError>([&] { ftp.Connect(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, 530);
    EXPECT_EQ(calls.statuses.mid(calls.statuses.size() - 2), (QStringList{"Disconnecting.", "Disconnected."}));
    EXPECT_FALSE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer, ::testing::ValuesIn(everyServerKind()),
                         ServerKindName());

// Options that only pyftpdlib's fixture offers: a second account and a refused folder.
class FtpRealServerAccounts : public FtpRealServer {
protected:
    // Runs instead of the base SetUp, which would start a server with the default options. The
    // options have to be complete before startServer, since the server is started with them.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        RealFtpServer::Options options;
        options.guest = false;
        options.user = QStringLiteral("tester");
        options.password = QStringLiteral("right");
        options.refusedFolders = {QStringLiteral("closed")};
        startServer(options);
    }
};

TEST_P(FtpRealServerAccounts, WrongPasswordAndRefusedFolder)
{
    ftp.Options.Username = QStringLiteral("tester");
    ftp.Options.Password = QStringLiteral("wrong");
    const auto refused = caught<EIdReplyRFCError>([&] { ftp.Connect(); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Message(), QStringLiteral("Authentication failed.\r\n"));

    // The same client object is used again: a refused log-in must leave it able to connect with
    // the corrected password.
    ftp.Options.Password = QStringLiteral("right");
    ftp.Connect();
    const auto closed = caught<EIdReplyRFCError>([&] { ftp.ChangeDir(QStringLiteral("closed")); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->ErrorCode, 550);
    // A relative name: the refused change above must have left the session in its starting folder
    // for this to succeed.
    ftp.ChangeDir(QStringLiteral("upload"));
    const QByteArray content = patternBytes(4321);
    ftp.Put(localFile(QStringLiteral("a.bin"), content), QStringLiteral("a.bin"));
    EXPECT_EQ(readWholeFile(uploaded(QStringLiteral("a.bin"))), content);
}

// The exact refusal text and the refused folder tie this suite to one server. A constant name is
// enough because there is a single parameter; a second one would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerAccounts, ::testing::Values(RealFtpServer::Kind::Pyftpdlib),
                         [](const ::testing::TestParamInfo<RealFtpServer::Kind>&) { return std::string("pyftpdlib"); });

} // namespace
