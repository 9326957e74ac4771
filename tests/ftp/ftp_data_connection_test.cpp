// Data connections against the scripted server: the fall-back from active to passive mode,
// passive mode from the start, the address of a 227 reply, IPv6 (EPRT / EPSV), UTF-8 names, the
// order of the go-ahead and the data, strangers on the data port, and the local file and remote
// names that a store refuses.
#include "scripted_ftp_test.h"

#include <QElapsedTimer>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const QString kStarting = QStringLiteral("Starting FTP transfer");
const QString kComplete = QStringLiteral("Transfer complete");
const QString kSwitching = QStringLiteral("Switching to passive mode.");

using FtpDataConnection = ScriptedFtpTest;

// ---------------------------------------------------------------------------------------------
// Active mode fails: the same file goes again in passive mode, and the connection stays passive.

struct FallbackCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;
    QStringList firstStore; // the commands of the first store
    friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class FtpActiveFallback : public ScriptedFtpTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FtpActiveFallback, StoresTheFileInPassiveModeAndStaysPassive)
{
    const FallbackCase& c = GetParam();
    const QByteArray first = patternBytes(70000, 1);
    const QByteArray second = patternBytes(1000, 2);
    const QString firstPath = localFile(QStringLiteral("1.bin"), first);
    const QString secondPath = localFile(QStringLiteral("2.bin"), second);
    connectQuietly();
    c.script(server);

    ftp.Put(firstPath, QStringLiteral("one"));
    ftp.Put(secondPath, QStringLiteral("two"));

    EXPECT_EQ(commandsAfterLogIn(), c.firstStore + QStringList({"PASV", "STOR two"}));
    const auto uploads = server.uploads();
    ASSERT_GE(uploads.size(), 2);
    EXPECT_EQ(uploads[uploads.size() - 2].data, first);
    EXPECT_EQ(uploads.last().data, second);
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kSwitching, kComplete, kStarting, kComplete}));
    EXPECT_EQ(calls.workBegins, (QList<qint64>{70000, 1000}));
    EXPECT_TRUE(ftp.InPassiveMode());
    EXPECT_TRUE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpActiveFallback, ::testing::Values(
    FallbackCase{"portRefused",
                 [](ScriptedFtpServer& s) { s.answer("PORT", Answer::reply("500 Illegal PORT command.")); },
                 {"PORT *", "PASV", "STOR one"}},
    FallbackCase{"storAnswered425",
                 [](ScriptedFtpServer& s) { s.answer("STOR", Answer::reply("425 Can't open data connection.")); },
                 {"PORT *", "STOR one", "PASV", "STOR one"}},
    FallbackCase{"serverCannotConnectAndSays425",
                 [](ScriptedFtpServer& s) {
                     ScriptedFtpServer::DataPlan plan;
                     plan.connect = false;
                     s.setDataPlan(plan);
                 },
                 {"PORT *", "STOR one", "PASV", "STOR one"}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(FtpDataConnection, ActiveConnectionThatNeverComesFallsBackAfterTheShortWait)
{
    // The server says 150 and then neither connects nor answers: after the short wait the
    // client cannot know where the dialogue stands, so it connects anew (into the same folder)
    // and stores the file in passive mode.
    const QByteArray content = patternBytes(5000);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    connectQuietly();
    ftp.ChangeDir(QStringLiteral("incoming"));
    ScriptedFtpServer::DataPlan plan;
    plan.connect = false;
    server.setDataPlan(plan);
    server.answerTransferEnd(Answer::stall());

    ftp.Put(path, QStringLiteral("f.bin"));

    EXPECT_EQ(server.maskedCommands().mid(4),
              (QStringList{"CWD incoming", "PORT *", "STOR f.bin", "USER Anonymous", "PASS Guestpass", "TYPE I",
                           "SYST", "CWD incoming", "PASV", "STOR f.bin"}));
    EXPECT_EQ(server.connectionCount(), 2);
    ASSERT_EQ(server.uploads().size(), 1);
    EXPECT_EQ(server.uploads()[0].data, content);
    EXPECT_EQ(calls.statuses.first(), kStarting);
    EXPECT_TRUE(calls.statuses.contains(kSwitching));
    EXPECT_EQ(calls.statuses.last(), kComplete);
    EXPECT_TRUE(ftp.Connected());
}

// The server took PORT (or is still busy with it) and tries to connect back into a firewall
// that swallows the connection: it says nothing until its own connect timeout, far beyond ours.
// After the short wait the store goes in passive mode on a new connection, long before the read
// deadline.
struct SilentServerCase {
    const char* name;
    const char* silentVerb; // the command the server does not answer
    QStringList firstTry;   // the commands before the reconnection
    friend void PrintTo(const SilentServerCase& c, std::ostream* os) { *os << c.name; }
};

class FtpSilentActiveServer : public ScriptedFtpTest, public ::testing::WithParamInterface<SilentServerCase> {};

TEST_P(FtpSilentActiveServer, FallsBackAfterTheShortWait)
{
    const SilentServerCase& c = GetParam();
    const QByteArray content = patternBytes(5000);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    ftp.Options.ReadTimeout = 60s;
    ftp.Options.AcceptTimeout = 60s;
    connectQuietly();
    ftp.ChangeDir(QStringLiteral("incoming"));
    server.answer(c.silentVerb, Answer::stall());
    QElapsedTimer took;
    took.start();

    ftp.Put(path, QStringLiteral("f.bin"));

    EXPECT_LT(took.elapsed(), 40000);
    const QStringList expected = QStringList{"CWD incoming"} + c.firstTry
        + QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST", "CWD incoming", "PASV", "STOR f.bin"};
    EXPECT_EQ(server.maskedCommands().mid(4), expected);
    ASSERT_EQ(server.uploads().size(), 1);
    EXPECT_EQ(server.uploads()[0].data, content);
    EXPECT_EQ(calls.statuses.first(), kStarting);
    EXPECT_TRUE(calls.statuses.contains(QStringLiteral("The server did not open the data connection and did not answer; reconnecting.")));
    EXPECT_TRUE(calls.statuses.contains(kSwitching));
    EXPECT_EQ(calls.statuses.last(), kComplete);
    EXPECT_TRUE(ftp.InPassiveMode());
    EXPECT_TRUE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpSilentActiveServer, ::testing::Values(
    SilentServerCase{"storeCommand", "STOR", {"PORT *", "STOR f.bin"}},
    SilentServerCase{"portCommand", "PORT", {"PORT *"}}),
    [](const ::testing::TestParamInfo<SilentServerCase>& info) { return std::string(info.param.name); });

TEST_F(FtpDataConnection, PassiveFromTheStartSendsNoPort)
{
    ftp.Options.Passive = true;
    const QString path = localFile(QStringLiteral("f"), patternBytes(40000));
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"));
    ftp.Put(path, QString()); // STOU too

    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PASV", "STOR f", "PASV", "STOU"}));
    EXPECT_EQ(server.uploads().at(0).data, patternBytes(40000));
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kComplete, kStarting, kComplete}));
}

// The client starts each connection in the mode Passive gives; remembering a fallback for later
// connections to the same server is the send run's part.
TEST_F(FtpDataConnection, ANewConnectionStartsInActiveModeAgain)
{
    const QString path = localFile(QStringLiteral("f"), "abc");
    connectQuietly();
    server.answer("PORT", Answer::reply("500 Illegal PORT command."));
    ftp.Put(path, QStringLiteral("f"));
    ftp.Disconnect();

    ftp.Connect();
    EXPECT_FALSE(ftp.InPassiveMode());
    ftp.Put(path, QStringLiteral("g"));

    EXPECT_EQ(server.maskedCommands().mid(server.maskedCommands().size() - 2), (QStringList{"PORT *", "STOR g"}));
}

TEST_F(FtpDataConnection, AddressOfThePasvReplyIsIgnoredForTheServersOwn)
{
    ftp.Options.Passive = true;
    ScriptedFtpServer::DataPlan plan;
    plan.passiveAddress = QStringLiteral("10.0.0.5");
    server.setDataPlan(plan);
    const QString path = localFile(QStringLiteral("f"), patternBytes(3000));
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"));

    EXPECT_EQ(server.uploads().at(0).data, patternBytes(3000));
    EXPECT_EQ(calls.statuses,
              (QStringList{kStarting, "Ignoring the address 10.0.0.5 in the PASV reply; using the server's own address.",
                           kComplete}));
}

TEST_F(FtpDataConnection, PasvRefusedTooFailsTheStoreWithTheServersMessage)
{
    const QString path = localFile(QStringLiteral("f"), "abc");
    connectQuietly();
    server.answer("PORT", Answer::reply("500 Illegal PORT command."));
    server.answerAlways("PASV", Answer::reply("502 Passive mode not allowed."));

    const auto error = caught<EIdReplyRFCError>([&] { ftp.Put(path, QStringLiteral("f")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Passive mode not allowed.\r\n"));
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kSwitching, kComplete}));
    EXPECT_TRUE(server.uploads().isEmpty());
    // A refusal is an answer: the connection goes on, in passive mode.
    ftp.ChangeDir(QStringLiteral("next"));
    EXPECT_THROW(ftp.Put(path, QStringLiteral("g")), EIdReplyRFCError);
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "PASV", "CWD next", "PASV"}));
}

// ---------------------------------------------------------------------------------------------
// IPv6: EPRT for active mode, EPSV for passive mode.

TEST(FtpDataConnectionIpv6, EprtThenEpsvWhenRefused)
{
    ScriptedFtpServer server(QStringLiteral("::1"));
    TIdFTP ftp;
    FtpCallRecorder calls;
    pointAsGuest(ftp, calls, server.host(), 10s);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    writeWholeFile(path, patternBytes(50000));

    ftp.Connect();
    EXPECT_EQ(calls.statuses.first(), QStringLiteral("Connecting to ::1."));
    ftp.Put(path, QStringLiteral("active.bin"));
    server.answer("EPRT", Answer::reply("522 Network protocol not supported, use (1)"));
    calls.clear();
    ftp.Put(path, QStringLiteral("passive.bin"));

    // The second EPRT goes out with its STOR (the server took the first one): the refused EPRT
    // is followed by that STOR's 425, and the store goes again after EPSV.
    const QStringList commands = server.commands().mid(4);
    ASSERT_EQ(commands.size(), 6);
    EXPECT_TRUE(commands[0].startsWith(QLatin1String("EPRT |2|::1|"))) << commands[0];
    EXPECT_EQ(server.maskedCommands().mid(5),
              (QStringList{"STOR active.bin", "EPRT *", "STOR passive.bin", "EPSV", "STOR passive.bin"}));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[0].data, patternBytes(50000));
    EXPECT_EQ(uploads[1].data, patternBytes(50000));
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kSwitching, kComplete}));
}

// ---------------------------------------------------------------------------------------------
// Names: UTF-8 on request; otherwise a name Windows-1251 cannot write is refused.

TEST_F(FtpDataConnection, Utf8SendsOptsAndTheUtf8BytesOfNames)
{
    ftp.Options.Utf8 = true;
    const QString path = localFile(QStringLiteral("f"), "abc");
    ftp.Connect();
    ftp.ChangeDir(QStringLiteral("Папка"));
    ftp.Put(path, QStringLiteral("Отчёт.txt"));
    ftp.Put(path, QStringLiteral("日本.txt"));

    EXPECT_EQ(server.commands().mid(0, 5), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST", "OPTS UTF8 ON"}));
    const QList<QByteArray> raw = server.rawCommands();
    EXPECT_TRUE(raw.contains(QByteArray("CWD ") + QStringLiteral("Папка").toUtf8()));
    EXPECT_TRUE(raw.contains(QByteArray("STOR ") + QStringLiteral("Отчёт.txt").toUtf8()));
    EXPECT_TRUE(raw.contains(QByteArray("STOR ") + QStringLiteral("日本.txt").toUtf8()));
}

TEST_F(FtpDataConnection, Utf8OptionRefusedIsNoFailure)
{
    ftp.Options.Utf8 = true;
    server.answer("OPTS", Answer::reply("501 Option not understood."));

    ftp.Connect();

    EXPECT_EQ(calls.statuses.last(), QStringLiteral("Connection established"));
    EXPECT_TRUE(ftp.Connected());
}

TEST_F(FtpDataConnection, WithoutUtf8TheCyrillicNameGoesInWindows1251)
{
    const QString path = localFile(QStringLiteral("f"), "abc");
    connectQuietly();

    ftp.Put(path, QStringLiteral("Отчёт.txt"));

    EXPECT_TRUE(server.rawCommands().contains(QByteArray("STOR \xce\xf2\xf7\xb8\xf2.txt")));
}

TEST_F(FtpDataConnection, NameThatWindows1251CannotWriteIsRefusedBeforeAnythingIsSent)
{
    const QString path = localFile(QStringLiteral("f"), "abc");
    connectQuietly();
    for (const QString& name : {QStringLiteral("日本.txt"), QStringLiteral("中国.txt")}) {
        const auto error = caught<EIdUnencodableName>([&] { ftp.Put(path, name); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->Message(), QStringLiteral("The name \"%1\" cannot be written in Windows-1251 and was not sent.").arg(name));
        EXPECT_NE(dynamic_cast<const EIdException*>(&*error), nullptr);
    }
    EXPECT_THROW(ftp.ChangeDir(QStringLiteral("日本")), EIdUnencodableName);

    EXPECT_TRUE(commandsAfterLogIn().isEmpty());
    EXPECT_TRUE(calls.statuses.isEmpty());
    ftp.Put(path, QStringLiteral("ok.txt")); // the connection is untouched
    EXPECT_EQ(server.uploads().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// The order of the dialogue and the data.

TEST_F(FtpDataConnection, NoDataIsWrittenBeforeTheGoAhead)
{
    // The server connects first and then never says 150: nothing may be sent.
    const QString path = localFile(QStringLiteral("f"), patternBytes(200000));
    connectQuietly();
    // A short deadline for the unanswered store command alone.
    ftp.Options.OnCommand = [this](const QString& verb) {
        if (verb == QLatin1String("STOR"))
            ftp.Options.ReadTimeout = 700ms;
    };
    ScriptedFtpServer::DataPlan plan;
    plan.connectBeforeReply = true;
    server.setDataPlan(plan);
    server.answer("STOR", Answer::stall());

    EXPECT_THROW(ftp.Put(path, QStringLiteral("f")), EIdReadTimeout);

    EXPECT_TRUE(calls.workBegins.isEmpty());
    EXPECT_EQ(server.bytesReceived(), 0);
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kComplete, "Disconnected."}));
    server.release();
}

TEST_F(FtpDataConnection, ConnectionBeforeTheGoAheadWaitsForIt)
{
    const QString path = localFile(QStringLiteral("f"), patternBytes(100000));
    connectQuietly();
    ScriptedFtpServer::DataPlan plan;
    plan.connectBeforeReply = true;
    server.setDataPlan(plan);
    server.answer("STOR", Answer::delayed(300ms, "150 Go ahead."));

    ftp.Put(path, QStringLiteral("f"));

    EXPECT_EQ(server.uploads().at(0).data, patternBytes(100000));
}

// ---------------------------------------------------------------------------------------------
// "Transfer complete" on every way out of a store after "Starting FTP transfer".

struct EndCase {
    const char* name;
    std::function<void(ScriptedFtpServer&, TIdFTP&)> script;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStoreEnds : public ScriptedFtpTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FtpStoreEnds, ReportTransferCompleteOnce)
{
    const QString path = localFile(QStringLiteral("f"), patternBytes(1000));
    connectQuietly();
    GetParam().script(server, ftp);

    EXPECT_THROW(ftp.Put(path, QStringLiteral("f")), EIdException);

    EXPECT_EQ(calls.statuses.first(), kStarting);
    EXPECT_EQ(calls.statuses.count(kComplete), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpStoreEnds, ::testing::Values(
    EndCase{"storRefused", [](ScriptedFtpServer& s, TIdFTP&) { s.answer("STOR", Answer::reply("553 No.")); }},
    EndCase{"pasvRefused",
            [](ScriptedFtpServer& s, TIdFTP& f) {
                f.Options.Passive = true; // read at the next Connect only: use a refusal of PORT instead
                s.answer("PORT", Answer::reply("500 No."));
                s.answer("PASV", Answer::reply("502 No."));
            }},
    EndCase{"dropAtPort", [](ScriptedFtpServer& s, TIdFTP&) { s.answer("PORT", Answer::drop()); }},
    EndCase{"dropAtStor", [](ScriptedFtpServer& s, TIdFTP&) { s.answer("STOR", Answer::drop()); }}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A lone 426/450: the second reply is awaited only briefly; a late one is skipped.

struct LoneAbortCase {
    const char* name;
    const char* final;
    const char* cwdAnswer; // what arrives for the next command (a late reply first, or not)
    friend void PrintTo(const LoneAbortCase& c, std::ostream* os) { *os << c.name; }
};

class FtpLoneAbortReply : public ScriptedFtpTest, public ::testing::WithParamInterface<LoneAbortCase> {};

TEST_P(FtpLoneAbortReply, StoreReturnsAndTheConnectionStaysInStep)
{
    const LoneAbortCase& c = GetParam();
    const QString path = localFile(QStringLiteral("f"), patternBytes(5000));
    connectQuietly();
    ftp.Options.ReadTimeout = 30s; // the brief wait, not the reply deadline, ends the store
    server.answerTransferEnd(Answer::reply(QString::fromUtf8(c.final)));
    server.answer("CWD", Answer::reply(QString::fromUtf8(c.cwdAnswer)));

    ftp.Put(path, QStringLiteral("f"));

    EXPECT_TRUE(ftp.LastTransferAborted());
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kComplete, "Transfer aborted"}));
    ftp.ChangeDir(QStringLiteral("next"));
    ftp.Put(path, QStringLiteral("g"));
    EXPECT_FALSE(ftp.LastTransferAborted());
    EXPECT_TRUE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpLoneAbortReply, ::testing::Values(
    LoneAbortCase{"vsftpd426NothingMore", "426 Failure reading network stream.", "250 OK."},
    LoneAbortCase{"late226BeforeTheNextAnswer", "426 Failure reading network stream.", "226 Late.\n250 OK."},
    LoneAbortCase{"late225After450", "450 Busy.", "225 Late.\n250 OK."}),
    [](const ::testing::TestParamInfo<LoneAbortCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Replies without end.

TEST_F(FtpDataConnection, EndlessMultiLineReplyIsInvalid)
{
    struct Case {
        int lines;
        int width;
    };
    for (const Case& c : {Case{10001, 10}, Case{1100, 1000}}) {
        QString greeting;
        for (int i = 0; i < c.lines; ++i)
            greeting += QStringLiteral("220-") + QString(c.width, QLatin1Char('x')) + QLatin1Char('\n');
        greeting += QStringLiteral("220 Ready.");
        server.setGreeting(Answer::reply(greeting));

        const auto error = caught<EIdInvalidReply>([&] { ftp.Connect(); });

        ASSERT_TRUE(error) << c.lines;
        EXPECT_EQ(error->Message(), QStringLiteral("Invalid reply from the server."));
        EXPECT_FALSE(ftp.Connected());
    }
}

// ---------------------------------------------------------------------------------------------
// The local side: a named pipe is refused at once.

TEST_F(FtpDataConnection, NamedPipeIsRefusedWithoutWaiting)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    connectQuietly();

    const auto error = caught<EIdNotRegularFile>([&] { ftp.Put(fifo, QStringLiteral("pipe")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(fifo));
    EXPECT_NE(dynamic_cast<const EIdException*>(&*error), nullptr);
    EXPECT_TRUE(calls.statuses.isEmpty());
    EXPECT_TRUE(commandsAfterLogIn().isEmpty());
}

} // namespace
