// Faults against the scripted server: connections dropped at each step, strangers on the data
// port, stalled servers and deadlines, aborts, unsafe arguments, refused connections, and the
// password kept out of every text.
#include "scripted_ftp_test.h"

#include <atomic>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QStringList kConnectFailed = {QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Connected."),
                                    QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")};

using FtpFaults = ScriptedFtpTest;

// ---------------------------------------------------------------------------------------------
// The server closes the control connection at a step of the log-in.

struct DropCase {
    const char* name;
    const char* verb; // "" for the greeting
    QStringList commands;
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
};

class FtpDropDuringLogIn : public ScriptedFtpTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(FtpDropDuringLogIn, FailsAsClosedGracefully)
{
    const DropCase& c = GetParam();
    if (QByteArray(c.verb).isEmpty())
        server.setGreeting(Answer::drop());
    else
        server.answer(c.verb, Answer::drop());

    const auto error = caught<EIdConnClosedGracefully>([&] { ftp.Connect(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Connection Closed Gracefully."));
    EXPECT_EQ(calls.statuses, kConnectFailed);
    EXPECT_EQ(server.commands(), c.commands);
    EXPECT_FALSE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpDropDuringLogIn, ::testing::Values(
    DropCase{"atGreeting", "", {}},
    DropCase{"afterUser", "USER", {"USER Anonymous"}},
    DropCase{"afterPass", "PASS", {"USER Anonymous", "PASS Guestpass"}},
    DropCase{"afterSyst", "SYST", {"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(FtpFaults, DropAfterChangeDirReportsDisconnected)
{
    connectQuietly();
    server.answer("CWD", Answer::drop());

    EXPECT_THROW(ftp.ChangeDir(QStringLiteral("x")), EIdConnClosedGracefully);

    EXPECT_EQ(calls.statuses, QStringList{"Disconnected."});
    EXPECT_FALSE(ftp.Connected());
    EXPECT_EQ(calls.statuses, QStringList{"Disconnected."}); // noticed once only
    EXPECT_THROW(ftp.ChangeDir(QStringLiteral("y")), EIdClosedSocket);
}

TEST_F(FtpFaults, DropDuringTheDataTransfer)
{
    // Large enough that the client cannot have written everything into socket buffers before
    // the server goes away.
    const QString path = localFile(QStringLiteral("big.bin"), patternBytes(32 * 1024 * 1024));
    connectQuietly();
    ScriptedFtpServer::DataPlan plan;
    plan.dropAfterBytes = 65536;
    server.setDataPlan(plan);

    const auto error = caught<EIdSocketError>([&] { ftp.Put(path, QStringLiteral("big.bin")); });

    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Message().startsWith(QLatin1String("Socket Error # "))) << error->Message();
    EXPECT_TRUE(error->LastError == ECONNRESET || error->LastError == EPIPE) << error->LastError;
    // The final reply could not be read either: the control connection is gone too.
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete", "Disconnected."}));
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(FtpFaults, DropBeforeTheFinalReply)
{
    const QByteArray content = patternBytes(100000);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    connectQuietly();
    server.answerTransferEnd(Answer::drop());

    const auto error = caught<EIdConnClosedGracefully>([&] { ftp.Put(path, QStringLiteral("f.bin")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete", "Disconnected."}));
    EXPECT_EQ(calls.kinds.last(), hsDisconnected);
    EXPECT_EQ(server.uploads().at(0).data, content);
    EXPECT_FALSE(ftp.Connected());
    EXPECT_EQ(calls.statuses.count(QStringLiteral("Disconnected.")), 1);
}

// ---------------------------------------------------------------------------------------------
// Only the server may connect to the data port.

TEST_F(FtpFaults, StrangerOnTheDataPortIsTurnedAwayAndTheServerStillAccepted)
{
    const QByteArray content = patternBytes(70000);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    connectQuietly();
    ScriptedFtpServer::DataPlan plan;
    plan.intruderAddress = QStringLiteral("127.0.0.2");
    server.setDataPlan(plan);

    ftp.Put(path, QStringLiteral("f.bin"));

    EXPECT_EQ(server.intruderRejected(), std::optional<bool>(true));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].data, content);
    // The refusal is reported, so a user whose server sends data from another address sees why.
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer",
                                           "Refused a data connection from 127.0.0.2: only the server's own address may connect.",
                                           "Transfer complete"}));
}

TEST_F(FtpFaults, OnlyAStrangerConnectsThenTheStoreGoesPassive)
{
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(100));
    connectQuietly();
    ScriptedFtpServer::DataPlan plan;
    plan.intruderAddress = QStringLiteral("127.0.0.2");
    plan.connect = false;
    server.setDataPlan(plan);

    ftp.Put(path, QStringLiteral("f.bin"));

    EXPECT_EQ(server.intruderRejected(), std::optional<bool>(true));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer",
                                           "Refused a data connection from 127.0.0.2: only the server's own address may connect.",
                                           "Switching to passive mode.", "Transfer complete"}));
    // The server's "425" was read: the dialogue is in step and the file went in passive mode.
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR f.bin", "PASV", "STOR f.bin"}));
    EXPECT_EQ(server.uploads().at(0).data, patternBytes(100));
    ftp.ChangeDir(QStringLiteral("next"));
    EXPECT_TRUE(ftp.Connected());
}

// ---------------------------------------------------------------------------------------------
// A server that says nothing: the reply deadline ends the wait, not sooner and not much later.

struct StallCase {
    const char* name;
    const char* verb; // "" for the greeting
    bool duringConnect;
    // In active mode a store command that gets no answer is a server trying to connect into a
    // firewall: that falls back to passive mode (see the data connection tests). In passive mode
    // the answer is an ordinary reply with its deadline.
    bool passive = false;
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStalledServer : public ScriptedFtpTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FtpStalledServer, ReplyDeadlinePassesAndClosesTheLink)
{
    const StallCase& c = GetParam();
    const QString path = localFile(QStringLiteral("f.bin"), "abc");
    ftp.Options.Passive = c.passive;
    if (!c.duringConnect)
        connectQuietly();
    // The short deadline is the stalled step's alone: the greeting's when that stalls (the TCP
    // connection has its own deadline), else from the stalled command on.
    if (QByteArray(c.verb).isEmpty()) {
        ftp.Options.ReadTimeout = 450ms;
        server.setGreeting(Answer::stall());
    } else {
        ftp.Options.OnCommand = [&](const QString& verb) {
            if (verb == QLatin1String(c.verb))
                ftp.Options.ReadTimeout = 450ms;
        };
        server.answer(c.verb, Answer::stall());
    }

    const auto started = std::chrono::steady_clock::now();
    const auto error = caught<EIdReadTimeout>([&] {
        if (c.duringConnect)
            ftp.Connect();
        else if (QByteArray(c.verb) == "CWD")
            ftp.ChangeDir(QStringLiteral("slow"));
        else
            ftp.Put(path, QStringLiteral("f.bin"));
    });
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Read timed out."));
    // The wait lasted its 450 ms and ended on the deadline; a stop request is looked at in
    // the same slices (FtpRequestedStop).
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 10s);
    // A connection whose dialogue is out of step is closed.
    EXPECT_EQ(calls.statuses.last(), QStringLiteral("Disconnected."));
    EXPECT_FALSE(ftp.Connected());
    server.release();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpStalledServer, ::testing::Values(
    StallCase{"greeting", "", true},
    StallCase{"password", "PASS", true},
    StallCase{"changeDir", "CWD", false},
    StallCase{"storeCommandInPassiveMode", "STOR", false, true}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

TEST_F(FtpFaults, StalledFinalReplyTimesOut)
{
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(1000));
    connectQuietly();
    ftp.Options.ReadTimeout = 300ms;
    server.answerTransferEnd(Answer::stall());

    EXPECT_THROW(ftp.Put(path, QStringLiteral("f.bin")), EIdReadTimeout);

    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete", "Disconnected."}));
    server.release();
}

TEST_F(FtpFaults, ServerThatStopsReadingDataHitsTheWriteDeadline)
{
    const QString path = localFile(QStringLiteral("big.bin"), patternBytes(32 * 1024 * 1024));
    connectQuietly();
    ftp.Options.WriteTimeout = 300ms;
    ftp.Options.ReadTimeout = 300ms;
    ScriptedFtpServer::DataPlan plan;
    plan.pauseAfterBytes = 0;
    server.setDataPlan(plan);

    const auto started = std::chrono::steady_clock::now();
    const auto error = caught<EIdWriteTimeout>([&] { ftp.Put(path, QStringLiteral("big.bin")); });
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Write timed out."));
    EXPECT_GE(took, 300ms); // the blocked write waited for its deadline
    EXPECT_LT(took, 10s);
    // The paused server sends no final reply either; its deadline closes the connection.
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete", "Disconnected."}));
    server.release();
}

// ---------------------------------------------------------------------------------------------
// A stop during a data transfer: the store is aborted.

TEST_F(FtpFaults, StopFromTheProgressCallbackCutsTheStore)
{
    const QString path = localFile(QStringLiteral("big.bin"), patternBytes(4 * 1024 * 1024));
    connectQuietly();
    calls.onWork = [&](qint64 count) {
        if (count == 32768)
            ftp.RequestStop();
    };

    const auto error = caught<EIdConnClosedGracefully>([&] { ftp.Put(path, QStringLiteral("big.bin")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Connection Closed Gracefully."));
    EXPECT_EQ(calls.works, QList<qint64>{32768}); // no write after the stop
    EXPECT_TRUE(server.waitForCommand(QStringLiteral("ABOR")));
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR big.bin", "ABOR"}));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete"}));
    EXPECT_LT(server.bytesReceived(), 4 * 1024 * 1024);
    // The control connection stays open (its replies are left unread) until the caller
    // disconnects.
    EXPECT_TRUE(ftp.Connected());
    calls.clear();
    ftp.Disconnect();
    EXPECT_EQ(calls.statuses, (QStringList{"Disconnecting.", "Disconnected."}));
}

TEST_F(FtpFaults, StopRequestWhileTheServerStopsReading)
{
    const QString path = localFile(QStringLiteral("big.bin"), patternBytes(32 * 1024 * 1024));
    connectQuietly();
    ftp.Options.WriteTimeout = 60s;
    ScriptedFtpServer::DataPlan plan;
    plan.pauseAfterBytes = 100000;
    server.setDataPlan(plan);
    // The client's writes block once the socket buffers are full; the stop comes from another
    // thread while the write waits.
    std::atomic<int> stopsAsked{0};
    StopFromAnotherThread button([&] { return server.waitForBytes(100000); }, [&] {
        ++stopsAsked;
        ftp.RequestStop();
    });

    EXPECT_THROW(ftp.Put(path, QStringLiteral("big.bin")), EIdConnClosedGracefully);
    const auto ended = std::chrono::steady_clock::now();
    const std::optional<std::chrono::steady_clock::time_point> pressed = button.pressedAt();

    ASSERT_TRUE(pressed);
    EXPECT_EQ(stopsAsked, 1);
    EXPECT_LT(ended - *pressed, 10s); // the write deadline is 60 s: the blocked write ended on the stop
    EXPECT_TRUE(server.waitForCommand(QStringLiteral("ABOR")));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete"}));
    EXPECT_LT(calls.works.last(), 32 * 1024 * 1024);
}

// A stop from a status callback that comes while the client waits for the data connection: no
// file byte went yet, so the wait gets the grace (none here) and then ends with the
// connection, and passive mode is not tried.
TEST_F(FtpFaults, StopFromAStatusCallbackEndsTheWaitForTheDataConnection)
{
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(100));
    connectQuietly();
    ftp.Options.InterruptGrace = 0ms;
    ScriptedFtpServer::DataPlan plan;
    plan.intruderAddress = QStringLiteral("127.0.0.2");
    server.setDataPlan(plan);
    int stopsAsked = 0;
    calls.onStatus = [&](const QString& text) {
        if (text.startsWith(QLatin1String("Refused a data connection")) && stopsAsked++ == 0)
            ftp.RequestStop();
    };

    EXPECT_THROW(ftp.Put(path, QStringLiteral("f.bin")), EIdConnClosedGracefully);

    EXPECT_EQ(stopsAsked, 1);
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR f.bin"}));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer",
                                           "Refused a data connection from 127.0.0.2: only the server's own address may connect.",
                                           "Transfer complete", "Disconnected."}));
    EXPECT_TRUE(calls.works.isEmpty());
    EXPECT_FALSE(ftp.Connected());
    server.release();
}

// A stop that aborted a store ends that store only: the connection made anew takes the next
// file whole, without a ForgetStop().
TEST_F(FtpFaults, StopEndsOnlyTheStoreItCut)
{
    const QByteArray content = patternBytes(100000);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    connectQuietly();
    calls.onWork = [&](qint64 count) {
        if (count == 32768)
            ftp.RequestStop();
    };
    EXPECT_THROW(ftp.Put(path, QStringLiteral("cut.bin")), EIdConnClosedGracefully);
    calls.onWork = nullptr;
    ftp.Disconnect();

    ftp.Connect();
    ftp.Put(path, QStringLiteral("f.bin"));

    const auto uploads = server.uploads();
    ASSERT_FALSE(uploads.isEmpty());
    EXPECT_EQ(uploads.last().command, QStringLiteral("STOR f.bin"));
    EXPECT_EQ(uploads.last().data, content);
    EXPECT_TRUE(uploads.last().complete);
}

// ---------------------------------------------------------------------------------------------
// Arguments that could smuggle a second command are refused before anything is sent.

struct UnsafeCase {
    const char* name;
    const char* operation; // "put", "cwd", "user", "password"
    QString argument;
    friend void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }
};

class FtpUnsafeArgument : public ScriptedFtpTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(FtpUnsafeArgument, IsRefusedBeforeAnythingIsSent)
{
    const UnsafeCase& c = GetParam();
    const QByteArray operation(c.operation);
    const QString path = localFile(QStringLiteral("f.bin"), "abc");
    if (operation == "put" || operation == "cwd")
        connectQuietly();
    const QStringList before = server.commands();
    if (operation == "user")
        ftp.Options.Username = c.argument;
    if (operation == "password")
        ftp.Options.Password = c.argument;

    const auto error = caught<EIdUnsafeArgument>([&] {
        if (operation == "put")
            ftp.Put(path, c.argument);
        else if (operation == "cwd")
            ftp.ChangeDir(c.argument);
        else
            ftp.Connect();
    });

    ASSERT_TRUE(error);
    EXPECT_EQ(server.commands(), before);
    if (operation == "put" || operation == "cwd") {
        EXPECT_TRUE(calls.statuses.isEmpty());
        EXPECT_TRUE(ftp.Connected());
    } else {
        EXPECT_EQ(server.connectionCount(), 0); // not even a connection was opened
        EXPECT_EQ(calls.statuses, (QStringList{"Disconnecting.", "Disconnected."}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpUnsafeArgument, ::testing::Values(
    UnsafeCase{"remoteNameWithCrLf", "put", QStringLiteral("a.zip\r\nDELE index.html")},
    UnsafeCase{"remoteNameWithLf", "put", QStringLiteral("a\nb")},
    UnsafeCase{"remoteNameWithNul", "put", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
    UnsafeCase{"folderWithCr", "cwd", QStringLiteral("pub\rRMD x")},
    UnsafeCase{"userWithLf", "user", QStringLiteral("Anonymous\nSITE x")},
    UnsafeCase{"passwordWithCrLf", "password", QStringLiteral("pw\r\nDELE x")}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(FtpConnectFaults, RefusedConnectionGivesTheSocketErrorText)
{
    // A bound socket that does not listen: its port refuses connections and nobody can take it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TIdFTP ftp;
    FtpCallRecorder calls;
    calls.attach(ftp);
    ftp.Options.Host = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));

    const auto error = caught<EIdSocketError>([&] { ftp.Connect(); });
    ::close(fd);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Socket Error # %1\r\nConnection refused.").arg(ECONNREFUSED));
    EXPECT_EQ(calls.statuses, (QStringList{"Connecting to 127.0.0.1.", "Disconnecting.", "Disconnected."}));
    EXPECT_FALSE(ftp.Connected());
}

TEST(FtpConnectFaults, BadHostTextsFailBeforeAnyConnection)
{
    struct Case {
        QString host;
        QString message;
    };
    for (const Case& c : {Case{QString(), QStringLiteral("A host is required.")},
                          Case{QStringLiteral("ftp.example.org:99999"), QStringLiteral("Invalid host \"ftp.example.org:99999\".")},
                          Case{QStringLiteral("[::1]x"), QStringLiteral("Invalid host \"[::1]x\".")},
                          // Refused, and the password never reaches the message (nor the log).
                          Case{QStringLiteral("ftp://user:secret@host"),
                               QStringLiteral("Invalid host \"ftp://user:***@host\".")},
                          Case{QStringLiteral("user:secret@127.0.0.1:21"),
                               QStringLiteral("Invalid host \"user:***@127.0.0.1:21\".")}}) {
        TIdFTP ftp;
        FtpCallRecorder calls;
        calls.attach(ftp);
        ftp.Options.Host = c.host;
        const auto error = caught<EIdException>([&] { ftp.Connect(); });
        ASSERT_TRUE(error) << c.host;
        EXPECT_EQ(error->Message(), c.message);
        EXPECT_EQ(calls.statuses, (QStringList{"Disconnecting.", "Disconnected."}));
    }
}

// ---------------------------------------------------------------------------------------------

TEST_F(FtpFaults, PasswordAppearsInNoStatusAndNoMessage)
{
    const QString password = QStringLiteral("S3cr3t-Пароль");
    QStringList texts;
    auto attempt = [&](const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& error) {
            texts << error.Message() << QString::fromUtf8(error.what());
        }
    };
    ftp.Options.Password = password;

    server.answer("PASS", Answer::reply("530 Not logged in."));
    attempt([&] { ftp.Connect(); });
    server.answer("PASS", Answer::drop());
    attempt([&] { ftp.Connect(); });
    server.answer("PASS", Answer::stall());
    // A short deadline for the stalled password alone.
    ftp.Options.OnCommand = [&](const QString& verb) {
        if (verb == QLatin1String("PASS"))
            ftp.Options.ReadTimeout = 200ms;
    };
    attempt([&] { ftp.Connect(); });
    ftp.Options.OnCommand = nullptr;
    ftp.Options.ReadTimeout = 10s;
    server.release();
    ftp.Options.Password = password + QStringLiteral("\r\nDELE x");
    attempt([&] { ftp.Connect(); });
    ftp.Options.Password = password;
    attempt([&] {
        ftp.Connect();
        ftp.Disconnect();
    });

    EXPECT_EQ(server.commands().count(QStringLiteral("PASS ") + password), 4); // it did go on the wire
    texts << calls.statuses;
    EXPECT_GE(texts.size(), 8);
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QLatin1String("S3cr3t"))) << text;
}

} // namespace
