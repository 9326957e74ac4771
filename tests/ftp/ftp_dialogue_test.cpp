// The log-in, change-directory and disconnect dialogue against the scripted server: the exact
// commands on the wire, the status texts and their order, and the messages of refusals.
#include "scripted_ftp_test.h"

namespace {

const QStringList kLoggedIn = {QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Connected."),
                               QStringLiteral("Connection established")};
const QStringList kConnectFailed = {QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Connected."),
                                    QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")};

using FtpDialogue = ScriptedFtpTest;

TEST_F(FtpDialogue, GuestLogInSendsPasswordAfter331)
{
    ftp.Connect();

    EXPECT_EQ(server.commands(), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}));
    EXPECT_EQ(calls.statuses, kLoggedIn);
    EXPECT_EQ(calls.kinds, (QList<TIdStatus>{hsConnecting, hsConnected, ftpReady}));
    EXPECT_TRUE(ftp.Connected());
}

TEST_F(FtpDialogue, LogInAcceptedAt230SendsNoPassword)
{
    server.answer("USER", Answer::reply("230 Welcome, no password needed."));
    ftp.Options.Username = QStringLiteral("Иван");

    ftp.Connect();

    EXPECT_EQ(server.commands(), (QStringList{"USER Иван", "TYPE I", "SYST"}));
    EXPECT_EQ(calls.statuses, kLoggedIn);
}

TEST_F(FtpDialogue, HostNameIsResolvedAndReported)
{
    ftp.Options.Host = QStringLiteral("localhost:%1").arg(server.port());

    ftp.Connect();

    // Only an IPv4 address can be announced with PORT, so IPv4 is tried first.
    EXPECT_EQ(calls.statuses, (QStringList{"Resolving hostname localhost.", "Connecting to 127.0.0.1.", "Connected.",
                                           "Connection established"}));
    EXPECT_EQ(calls.kinds, (QList<TIdStatus>{hsResolving, hsConnecting, hsConnected, ftpReady}));
}

TEST_F(FtpDialogue, PortInTheHostTextIsUsed)
{
    ftp.Options.Host = QStringLiteral("127.0.0.1:") + QString::number(server.port());

    ftp.Connect();

    EXPECT_TRUE(ftp.Connected());
}

TEST_F(FtpDialogue, SystRefusedWith500IsAccepted)
{
    server.answer("SYST", Answer::reply("500 SYST not understood."));

    ftp.Connect();

    EXPECT_EQ(calls.statuses, kLoggedIn);
}

TEST_F(FtpDialogue, MultiLineRepliesWhereverTheyMayCome)
{
    server.setGreeting(Answer::reply("220-Welcome to the\n220-scripted server\n    with an indented line\n220 Ready."));
    server.answer("USER", Answer::reply("331-Guest log-in:\n331 send your password."));
    server.answer("PASS", Answer::reply("230-Logged in.\n230-Quota 10 MB\n230 Go ahead."));
    server.answer("SYST", Answer::reply("215-UNIX\n215 Type: L8"));
    server.answer("CWD", Answer::reply("250-Folder changed\n250 OK."));

    ftp.Connect();
    ftp.ChangeDir(QStringLiteral("incoming"));

    EXPECT_EQ(server.commands(), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST", "CWD incoming"}));
    EXPECT_EQ(calls.statuses, kLoggedIn);
}

// ---------------------------------------------------------------------------------------------
// Refusals during the log-in: each fails the connect with the reply's text, after reporting
// the disconnection, and leaves the client unconnected.

struct RefusalCase {
    const char* name;
    const char* verb; // "" for the greeting
    const char* reply;
    int code;
    QString message;
    QStringList commands;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class FtpLogInRefusal : public ScriptedFtpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FtpLogInRefusal, FailsWithTheReplyText)
{
    const RefusalCase& c = GetParam();
    if (QByteArray(c.verb).isEmpty())
        server.setGreeting(Answer::reply(QString::fromUtf8(c.reply)));
    else
        server.answer(c.verb, Answer::reply(QString::fromUtf8(c.reply)));

    const auto error = caught<EIdReplyRFCError>([&] { ftp.Connect(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), c.message);
    EXPECT_EQ(error->ErrorCode, c.code);
    EXPECT_EQ(server.commands(), c.commands);
    EXPECT_EQ(calls.statuses, kConnectFailed);
    EXPECT_EQ(calls.kinds.mid(2), (QList<TIdStatus>{hsDisconnecting, hsDisconnected}));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_TRUE(server.waitForDisconnect());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpLogInRefusal, ::testing::Values(
    RefusalCase{"greetingNotReady", "", "421 Too many users.", 421, "Too many users.\r\n", {}},
    RefusalCase{"greetingMultiLine", "", "120-Busy\n120 Try later.", 120, "Busy\r\nTry later.\r\n", {}},
    RefusalCase{"userRefused", "USER", "530 Not logged in.", 530, "Not logged in.\r\n", {"USER Anonymous"}},
    RefusalCase{"passRefused", "PASS", "530 Not logged in.", 530, "Not logged in.\r\n",
                {"USER Anonymous", "PASS Guestpass"}},
    RefusalCase{"passRefusedTwoLines", "PASS", "530-Login incorrect.\n530 Not logged in.", 530,
                "Login incorrect.\r\nNot logged in.\r\n", {"USER Anonymous", "PASS Guestpass"}},
    RefusalCase{"userAnsweredWithUnexpected220", "USER", "220 Hello again.", 220, "Hello again.\r\n", {"USER Anonymous"}},
    RefusalCase{"typeRefused", "TYPE", "504 Type not implemented.", 504, "Type not implemented.\r\n",
                {"USER Anonymous", "PASS Guestpass", "TYPE I"}},
    RefusalCase{"systRefusedWith502", "SYST", "502 No SYST here.", 502, "No SYST here.\r\n",
                {"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}},
    RefusalCase{"cyrillicRefusal", "PASS", "530 \xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD1\x8B\xD0\xB9 \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", 530,
                QStringLiteral("Неверный пароль\r\n"), {"USER Anonymous", "PASS Guestpass"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(FtpDialogue, ChangeDirSendsTheFolderAsTyped)
{
    connectQuietly();
    server.answer("CWD", Answer::reply("200 OK."));

    ftp.ChangeDir(QStringLiteral("/pub/Программы 2"));
    ftp.ChangeDir(QStringLiteral("second"));

    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"CWD /pub/Программы 2", "CWD second"}));
    EXPECT_TRUE(calls.statuses.isEmpty());
}

TEST_F(FtpDialogue, ChangeDirRefusedKeepsTheConnection)
{
    connectQuietly();
    server.answer("CWD", Answer::reply("550 No such folder."));

    const auto error = caught<EIdReplyRFCError>([&] { ftp.ChangeDir(QStringLiteral("missing")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("No such folder.\r\n"));
    EXPECT_EQ(error->ErrorCode, 550);
    EXPECT_TRUE(calls.statuses.isEmpty());
    EXPECT_TRUE(ftp.Connected());
    ftp.ChangeDir(QStringLiteral("present"));
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"CWD missing", "CWD present"}));
}

TEST_F(FtpDialogue, DisconnectSendsNoQuit)
{
    connectQuietly();

    ftp.Disconnect();

    EXPECT_EQ(calls.statuses, (QStringList{"Disconnecting.", "Disconnected."}));
    EXPECT_EQ(calls.kinds, (QList<TIdStatus>{hsDisconnecting, hsDisconnected}));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_TRUE(server.waitForDisconnect());
    EXPECT_EQ(server.commands(), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}));
}

TEST_F(FtpDialogue, OperationsWithoutConnectionRaiseNotConnected)
{
    const QString path = localFile(QStringLiteral("a.bin"), "abc");
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { ftp.ChangeDir(QStringLiteral("x")); },
             [&] { ftp.Put(path, QStringLiteral("a.bin")); },
         }) {
        const auto error = caught<EIdNotConnected>(operation);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message(), QStringLiteral("Not Connected"));
    }
    EXPECT_FALSE(ftp.Connected());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(FtpDialogue, ConnectWhileConnectedIsRefused)
{
    connectQuietly();

    EXPECT_THROW(ftp.Connect(), EIdAlreadyConnected);

    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(FtpDialogue, ReconnectAfterAFailedLogIn)
{
    server.answer("PASS", Answer::reply("530 Not logged in."));
    EXPECT_THROW(ftp.Connect(), EIdReplyRFCError);

    ftp.Connect();

    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.commands().count(QStringLiteral("PASS Guestpass")), 2);
}

TEST_F(FtpDialogue, ConnectedNoticesTheServerClosingOnce)
{
    connectQuietly();
    server.dropConnection();
    ASSERT_TRUE(server.waitForDisconnect());

    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.Connected());

    EXPECT_EQ(calls.statuses, QStringList{"Disconnected."});
    EXPECT_EQ(calls.kinds, QList<TIdStatus>{hsDisconnected});
    // The socket is gone: a command now fails as a write on a closed connection.
    const auto error = caught<EIdClosedSocket>([&] { ftp.ChangeDir(QStringLiteral("x")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Disconnected."));
}

TEST_F(FtpDialogue, NestedOperationFromACallbackIsRefused)
{
    std::optional<EIdBusy> nested;
    calls.onStatus = [&](const QString& text) {
        if (text == QLatin1String("Connected."))
            nested = caught<EIdBusy>([&] { ftp.ChangeDir(QStringLiteral("x")); });
    };

    ftp.Connect();

    EXPECT_TRUE(nested);
    EXPECT_EQ(server.commands(), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}));
}

} // namespace
