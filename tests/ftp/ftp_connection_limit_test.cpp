// Real FTP servers that limit how many connections one client may hold: with the limit at two,
// two connections log in and keep working, and the third is refused with the server's own
// reply, which the client raises as it is.
#include "ftp_client_fixture.h"
#include "support/real_ftp_server.h"

namespace {

using namespace std::chrono_literals;
using Kind = RealFtpServer::Kind;

// The refusal of a connection beyond the limit: its reply code and the client's message.
struct LimitCase {
    Kind kind;
    int code;
    const char* message;
};

void PrintTo(const LimitCase& limitCase, std::ostream* os)
{
    *os << FtpServerProcess::kindName(limitCase.kind);
}

class FtpConnectionLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FtpConnectionLimit, TheConnectionBeyondTheLimitIsRefused)
{
    RealFtpServer::Options options;
    options.maxConnectionsPerClient = 2;
    QString whyNot;
    const auto server = RealFtpServer::start(GetParam().kind, options, &whyNot);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    ServerLogin login;
    login.server = server->host();
    login.user = QString::fromLatin1(FtpServerProcess::kGuestUser);
    login.password = QString::fromLatin1(FtpServerProcess::kGuestPassword);

    TIdFTP connections[3];
    FtpCallRecorder calls[3];
    for (int i = 0; i < 3; ++i)
        pointAsGuest(connections[i], calls[i], server->host(), 20s);

    connections[0].connectAndLogIn(login);
    connections[1].connectAndLogIn(login);
    const auto refused = caught<EIdReplyRFCError>([&] { connections[2].connectAndLogIn(login); });

    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ErrorCode, GetParam().code);
    EXPECT_EQ(refused->Message(), QString::fromUtf8(GetParam().message));
    EXPECT_FALSE(connections[2].Connected());
    EXPECT_EQ(calls[2].statuses.mid(calls[2].statuses.size() - 2), (QStringList{"Disconnecting.", "Disconnected."}));

    // The two within the limit stay logged in and store files.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QByteArray content = patternBytes(70000, i);
        const QString name = QStringLiteral("file-%1.bin").arg(i);
        writeWholeFile(dir.filePath(name), content);
        connections[i].ChangeDir(server->uploadFolder());
        connections[i].Put(dir.filePath(name), name);
        EXPECT_EQ(readWholeFile(server->uploadDir() + QLatin1Char('/') + name), content);
        EXPECT_TRUE(connections[i].Connected());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpConnectionLimit,
    ::testing::Values(LimitCase{Kind::Pyftpdlib, 421, "Too many connections from the same IP address.\r\n"},
                      LimitCase{Kind::Vsftpd, 421, "There are too many connections from your internet address.\r\n"},
                      LimitCase{Kind::Proftpd, 530, "Sorry, the maximum number of clients (2) from your host are already connected.\r\n"},
                      LimitCase{Kind::PureFtpd, 421, "Too many connections (2) from this IP\r\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
        return ServerKindName()(::testing::TestParamInfo<Kind>(info.param.kind, info.index));
    });

} // namespace
