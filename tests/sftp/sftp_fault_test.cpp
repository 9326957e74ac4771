// The SFTP transport when the link fails: a relay in front of sshd drops or stalls the
// connection at each step of the dialogue, and the stop button ends a stalled wait.
#include "sftp/sftp_fixture.h"

#include "support/server_process.h"
#include "support/tcp_relay.h"

#include <QElapsedTimer>

#include <thread>

namespace {

using Fault = TcpRelay::Fault;
using Direction = TcpRelay::Direction;
using namespace std::chrono_literals;

constexpr qint64 kFileSize = 6 * 1024 * 1024;
// The deadline of the step a link fault hits.
constexpr std::chrono::milliseconds kStepDeadline{1500};

class SftpRelayFixture : public SftpFixture {
protected:
    void SetUp() override
    {
        SftpFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        relay = std::make_unique<TcpRelay>(server->address(), server->port());
        setKnownHosts({server->knownHostsLine(),
                       QStringLiteral("[127.0.0.1]:%1 ").arg(relay->port()) + server->knownHostsLine().section(QLatin1Char(' '), 1)});
        local = makeFile(QStringLiteral("big.bin"), kFileSize);
    }

    ServerLogin viaRelay(const QString& password = SshdServer::password()) const
    {
        ServerLogin l = login(password);
        l.server = QStringLiteral("sftp://") + relay->hostAndPort();
        return l;
    }

    std::unique_ptr<TcpRelay> relay;
    QString local;
};

// Where each step's bytes lie on a clean connection through the relay, measured once per test.
struct Marks {
    qint64 passwordSent = 0;  // the client's bytes up to and including its password request
    qint64 loggedIn = 0;      // ... after connectAndLogIn
    qint64 inFolder = 0;      // ... after changeFolder
    qint64 stored = 0;        // ... after the store
};

enum class Step { TcpConnect, KeyExchange, LogIn, SftpStart, ChangeFolder, StoreOpen, StoreData, StoreEnd };

struct FaultCase {
    const char* name;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
    Step step;
    Fault fault;
    const char* stallMessage; // the deadline that ends a stall
};

class SftpLinkFault : public SftpRelayFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    Marks measure()
    {
        Marks marks;
        // A wrong password of the right length: the same bytes up to the password's refusal.
        const qint64 before = relay->carried(Direction::ToServer);
        EXPECT_THROW(transport.connectAndLogIn(viaRelay(QString(SshdServer::password().size(), QLatin1Char('x')))),
                     TransportError);
        marks.passwordSent = relay->carried(Direction::ToServer) - before;
        const qint64 start = relay->carried(Direction::ToServer);
        transport.connectAndLogIn(viaRelay());
        marks.loggedIn = relay->carried(Direction::ToServer) - start;
        transport.changeFolder(SshdServer::uploadFolder());
        marks.inFolder = relay->carried(Direction::ToServer) - start;
        transport.store(local, QStringLiteral("clean.bin"), 0, std::nullopt);
        marks.stored = relay->carried(Direction::ToServer) - start;
        transport.disconnect();
        observer.clear();
        return marks;
    }

    static bool inConnect(Step step) { return step <= Step::SftpStart; }
    static bool inStore(Step step) { return step >= Step::StoreOpen; }
};

TEST_P(SftpLinkFault, FailsWithTheLinksMessageAndClosesTheConnection)
{
    const FaultCase& c = GetParam();
    const Marks marks = measure();
    ASSERT_GT(marks.loggedIn, marks.passwordSent);
    ASSERT_GT(marks.stored, marks.inFolder + kFileSize);
    switch (c.step) {
    case Step::TcpConnect: relay->faultAfter(c.fault, Direction::ToClient, 0); break;
    case Step::KeyExchange: relay->faultAfter(c.fault, Direction::ToClient, 100); break;
    case Step::LogIn: relay->faultAfter(c.fault, Direction::ToServer, marks.passwordSent - 1); break;
    case Step::SftpStart: relay->faultAfter(c.fault, Direction::ToServer, marks.loggedIn - 1); break;
    case Step::ChangeFolder: relay->faultAfter(c.fault, Direction::ToServer, marks.loggedIn + 1); break;
    case Step::StoreOpen: relay->faultAfter(c.fault, Direction::ToServer, marks.inFolder + 1); break;
    case Step::StoreData: relay->faultAfter(c.fault, Direction::ToServer, marks.inFolder + 1024 * 1024); break;
    // The moment the last byte is handed over: its acknowledgement and the close are still to
    // come. (Byte counts cannot mark it: the client's window adjustments fall where timing puts them.)
    case Step::StoreEnd:
        observer.hookPosition = kFileSize;
        observer.hook = [this, &c] {
            if (c.fault == Fault::Cut)
                relay->cutNow();
            else
                relay->stallNow();
        };
        break;
    }
    // The short deadline is the step's own: the steps before it keep the fixture's long ones, so
    // a busy machine cannot make them miss it. A fault inside the connection's set-up gets it
    // once the TCP connection is there; a later one once the log-in is done.
    if (inConnect(c.step))
        observer.onStatus = [this](const QString& text) {
            if (text == QStringLiteral("Connected."))
                setDeadlines(kStepDeadline);
        };
    QString message;
    QElapsedTimer took;
    took.start();
    try {
        transport.connectAndLogIn(viaRelay());
        setDeadlines(kStepDeadline);
        transport.changeFolder(SshdServer::uploadFolder());
        transport.store(local, QStringLiteral("broken.bin"), 0, std::nullopt);
        ADD_FAILURE() << "the dialogue went through the fault; statuses: " << observer.texts().join(QStringLiteral(", ")).toStdString();
    } catch (const TransportError& error) {
        message = error.Message();
        EXPECT_FALSE(error.serverRefused());
    }
    EXPECT_TRUE(relay->faultHit());
    // A cut link shows as the server's close or a reset; a stalled one as the deadline of the wait.
    if (c.fault == Fault::Cut)
        EXPECT_TRUE(message == QStringLiteral("Connection Closed Gracefully.") || message.startsWith(QStringLiteral("Socket Error # ")))
            << message.toStdString();
    else if (c.step == Step::StoreEnd)
        // The last acknowledgements may pass the relay before the stall takes hold: the stall
        // then meets the closing of the handle, a read, instead of the wait for them.
        EXPECT_TRUE(message == QString::fromLatin1(c.stallMessage) || message == QStringLiteral("Read timed out."))
            << message.toStdString();
    else
        EXPECT_EQ(message, QString::fromLatin1(c.stallMessage));
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_FALSE(transport.connected());
    const QStringList texts = observer.texts();
    ASSERT_FALSE(texts.isEmpty());
    if (inConnect(c.step)) {
        EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
        EXPECT_EQ(texts.count(QStringLiteral("Connection established")), 0);
    } else {
        EXPECT_EQ(texts.count(QStringLiteral("Disconnected.")), 1);
        EXPECT_EQ(texts.count(QStringLiteral("Disconnecting.")), 0);
    }
    if (inStore(c.step)) {
        EXPECT_EQ(texts.last(), QStringLiteral("Transfer complete"));
        // What counts as stored is what the server acknowledged: never more than its copy holds.
        // The server acknowledges a write only once it has written it, so its copy holds those
        // bytes already (a stalled link keeps the server's file open: there is nothing to wait for).
        EXPECT_LE(transport.lastPosition(), QFileInfo(onServer(QStringLiteral("broken.bin"))).size());
    }
    // The next connection works as before.
    observer.onStatus = nullptr;
    setDeadlines(10s);
    transport.connectAndLogIn(login());
    transport.changeFolder(SshdServer::uploadFolder());
    transport.store(local, QStringLiteral("after.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("after.bin")), readWholeFile(local));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SftpLinkFault,
    ::testing::Values(
        FaultCase{"dropAtTcpConnect", Step::TcpConnect, Fault::Cut, ""},
        FaultCase{"stallAtTcpConnect", Step::TcpConnect, Fault::Stall, "Read timed out."},
        FaultCase{"dropInKeyExchange", Step::KeyExchange, Fault::Cut, ""},
        FaultCase{"stallInKeyExchange", Step::KeyExchange, Fault::Stall, "Read timed out."},
        FaultCase{"dropInLogIn", Step::LogIn, Fault::Cut, ""},
        FaultCase{"stallInLogIn", Step::LogIn, Fault::Stall, "Read timed out."},
        FaultCase{"dropInSftpStart", Step::SftpStart, Fault::Cut, ""},
        FaultCase{"stallInSftpStart", Step::SftpStart, Fault::Stall, "Read timed out."},
        FaultCase{"dropInChangeFolder", Step::ChangeFolder, Fault::Cut, ""},
        FaultCase{"stallInChangeFolder", Step::ChangeFolder, Fault::Stall, "Read timed out."},
        FaultCase{"dropInStoreOpen", Step::StoreOpen, Fault::Cut, ""},
        FaultCase{"stallInStoreOpen", Step::StoreOpen, Fault::Stall, "Read timed out."},
        FaultCase{"dropInStoreData", Step::StoreData, Fault::Cut, ""},
        FaultCase{"stallInStoreData", Step::StoreData, Fault::Stall, "Write timed out."},
        FaultCase{"dropAtStoreEnd", Step::StoreEnd, Fault::Cut, ""},
        FaultCase{"stallAtStoreEnd", Step::StoreEnd, Fault::Stall, "Write timed out."}),
    [](const auto& info) { return std::string(info.param.name); });

// A store the link cut goes on from what the server acknowledged, as the run resumes it.
TEST_F(SftpRelayFixture, DroppedStoreResumesFromTheAcknowledgedBytes)
{
    transport.connectAndLogIn(viaRelay());
    transport.changeFolder(SshdServer::uploadFolder());
    const LocalFileStamp stamp = files::localFileStamp(local);
    relay->faultOnCurrentAfter(Fault::Cut, Direction::ToServer, relay->carried(Direction::ToServer) + 3 * 1024 * 1024);
    EXPECT_THROW(transport.store(local, QStringLiteral("resumed.bin"), 0, std::nullopt), TransportError);
    const qint64 acknowledged = transport.lastPosition();
    ASSERT_GT(acknowledged, 0);
    ASSERT_LT(acknowledged, kFileSize);

    transport.connectAndLogIn(login());
    transport.changeFolder(SshdServer::uploadFolder());
    const qint64 onDisk = transport.remoteSize(QStringLiteral("resumed.bin"));
    EXPECT_GE(onDisk, acknowledged);
    observer.clear();
    transport.store(local, QStringLiteral("resumed.bin"), acknowledged, stamp);
    EXPECT_FALSE(transport.lastResumeRefused());
    EXPECT_TRUE(observer.texts().contains(QStringLiteral("Resuming transfer at %1 bytes").arg(acknowledged)));
    EXPECT_EQ(uploaded(QStringLiteral("resumed.bin")), readWholeFile(local));
    EXPECT_EQ(transport.remoteSize(QStringLiteral("resumed.bin")), kFileSize);
}

// --- the stop button ---------------------------------------------------------------------------

struct StopCase {
    const char* name;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
    bool duringStore;    // the stall hits the store's data, else the folder change
};

// Over every SFTP server.
class SftpStopInStall : public SftpRelayFixture,
                        public ::testing::WithParamInterface<std::tuple<SftpTestServer::Kind, StopCase>> {
protected:
    SftpTestServer::Kind serverKind() const override { return std::get<0>(GetParam()); }
};

TEST_P(SftpStopInStall, EndsTheWaitWithinThreeSeconds)
{
    const StopCase& c = std::get<1>(GetParam());
    // Only the stop may end the waits.
    setDeadlines(60s);
    transport.connectAndLogIn(viaRelay());
    if (c.duringStore)
        transport.changeFolder(SshdServer::uploadFolder());
    relay->faultOnCurrentAfter(Fault::Stall, Direction::ToServer,
                               relay->carried(Direction::ToServer) + (c.duringStore ? 2 * 1024 * 1024 : 1));
    std::atomic<bool> stopped{false};
    QElapsedTimer sinceStop;
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!relay->faultHit() && std::chrono::steady_clock::now() < deadline)
            server_process::pauseBriefly();
        sinceStop.start();
        stopped = true;
        transport.requestStop();
    });
    QString message;
    try {
        if (c.duringStore)
            transport.store(local, QStringLiteral("stopped.bin"), 0, std::nullopt);
        else
            transport.changeFolder(SshdServer::uploadFolder());
        ADD_FAILURE() << "the stalled operation ended without the stop";
    } catch (const TransportError& error) {
        message = error.Message();
    }
    const qint64 elapsed = sinceStop.elapsed();
    stopper.join();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(message, QStringLiteral("Connection Closed Gracefully."));
    // The 2 s grace at most, with ample room for a busy machine: far below the 60 s deadlines.
    EXPECT_LT(elapsed, 20000);
    if (c.duringStore) {
        // A store ends at once, without the grace: the connection is given up but still open
        // (a wait that used the grace would have closed it), and ends as the run ends it.
        EXPECT_LT(transport.lastPosition(), kFileSize);
        EXPECT_EQ(observer.texts().last(), QStringLiteral("Transfer complete"));
        EXPECT_TRUE(transport.connected());
        observer.clear();
        transport.disconnect();
        EXPECT_EQ(observer.texts(), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
    } else {
        // Any other wait gets the grace, then the connection is closed.
        EXPECT_GE(elapsed, 1500);
        EXPECT_EQ(observer.texts().last(), QStringLiteral("Disconnected."));
    }
    EXPECT_FALSE(transport.connected());
}

INSTANTIATE_TEST_SUITE_P(Table, SftpStopInStall,
                         ::testing::Combine(eachSftpServer(),
                                            ::testing::Values(StopCase{"inFolderChange", false},
                                                              StopCase{"inStoreData", true})),
                         SftpTableName());

TEST_P(SftpEachServer, StopDuringAFlowingStoreEndsItAtOnceAndTheNextConnectionForgetsIt)
{
    const QString local = makeFile(QStringLiteral("flow.bin"), 8 * 1024 * 1024);
    connectToUpload();
    observer.hookPosition = 1024 * 1024;
    observer.hook = [this] { transport.requestStop(); };
    EXPECT_THROW(transport.store(local, QStringLiteral("flow.bin"), 0, std::nullopt), TransportError);
    EXPECT_LT(transport.lastPosition(), 8 * 1024 * 1024);
    // A handed-over position past the stop is never reported.
    EXPECT_LE(observer.progress.back(), 1024 * 1024 + 4 * 1024 * 1024 + 256 * 1024);
    transport.disconnect();
    // connectAndLogIn forgets the stop.
    connectToUpload();
    transport.store(local, QStringLiteral("flow.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("flow.bin")), readWholeFile(local));
}

} // namespace
