// How a store's data connection ends. Whatever order the server gives its answers and its
// connection in, the client ends the data connection after the file's last byte and the
// dialogue stays in step. After that byte the client waits until the server shows it took the
// file's end (it closes the data connection or answers); a server that does neither has stopped
// serving the store, which then fails at once instead of waiting out the read deadline.
#include "platform/ftp/ftp_store.h"
#include "scripted_ftp_test.h"

#include <atomic>

namespace {

using namespace std::chrono_literals;

const QString kStarting = QStringLiteral("Starting FTP transfer");
const QString kComplete = QStringLiteral("Transfer complete");
const QString kDisconnected = QStringLiteral("Disconnected.");

// ---------------------------------------------------------------------------------------------
// The wait for the file's end grows with the bytes sent and is bounded by the read deadline.

struct EndWaitCase {
    const char* name;
    std::chrono::milliseconds dataEndTimeout;
    std::chrono::milliseconds readTimeout;
    qint64 bytesSent;
    std::chrono::milliseconds wait;
    friend void PrintTo(const EndWaitCase& c, std::ostream* os) { *os << c.name; }
};

class FtpDataEndWait : public ::testing::TestWithParam<EndWaitCase> {};

TEST_P(FtpDataEndWait, GrowsWithTheBytesSentUpToTheReadDeadline)
{
    const EndWaitCase& c = GetParam();
    ftp::ClientOptions options;
    options.DataEndTimeout = c.dataEndTimeout;
    options.ReadTimeout = c.readTimeout;

    EXPECT_EQ(ftp::dataEndWait(options, c.bytesSent), c.wait);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpDataEndWait, ::testing::Values(
    EndWaitCase{"smallFile", 10s, 60s, 8192, 10s},
    EndWaitCase{"emptyFile", 10s, 60s, 0, 10s},
    EndWaitCase{"oneSecondPerTenMegabytes", 10s, 60s, 200'000'000, 30s},
    EndWaitCase{"neverPastTheReadDeadline", 10s, 60s, 4'000'000'000, 60s},
    EndWaitCase{"shortReadDeadline", 10s, 3s, 8192, 3s},
    EndWaitCase{"unsetCountsAsTenSeconds", 0ms, 60s, 8192, 10s},
    EndWaitCase{"unsetReadDeadlineCountsAsSixtySeconds", 10s, 0ms, 4'000'000'000, 60s}),
    [](const ::testing::TestParamInfo<EndWaitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Active mode in every order of PORT's answer, the store command's go-ahead (125 or 150) and the
// server's connection, for a store that waits for each answer (the first of a connection) and
// for one whose PORT and STOR leave together (every later one).

struct OrderCase {
    const char* name;
    bool early;               // the store under test is the second one, sent with its PORT
    bool connectBeforeReply;  // the server connects before it answers the store command
    bool portAnsweredAfter;   // PORT's 200 comes after the store command's go-ahead
    const char* goAhead;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class FtpActiveReplyOrder : public ScriptedFtpTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FtpActiveReplyOrder, EndsTheDataConnectionAndStaysInStep)
{
    const OrderCase& c = GetParam();
    connectQuietly();
    QList<QByteArray> contents;
    const auto store = [&](const QString& name) {
        contents.append(patternBytes(8192, static_cast<int>(contents.size()) + 1));
        ftp.Put(localFile(name, contents.last()), name);
    };
    if (c.early)
        store(QStringLiteral("before"));
    ScriptedFtpServer::DataPlan plan;
    plan.connectBeforeReply = c.connectBeforeReply;
    server.setDataPlan(plan);
    if (c.portAnsweredAfter) {
        server.answer("PORT", Answer::silence());
        server.answer("STOR", Answer::reply(QString::fromUtf8(c.goAhead) + "\n200 Active data connection established."));
    } else {
        server.answer("STOR", Answer::reply(QString::fromUtf8(c.goAhead)));
    }

    store(QStringLiteral("order"));
    server.setDataPlan({});
    store(QStringLiteral("after"));

    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), contents.size());
    for (qsizetype i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(uploads[i].data, contents[i]) << uploads[i].command;
        EXPECT_TRUE(uploads[i].complete) << uploads[i].command;
    }
    QStringList perStore;
    for (qsizetype i = 0; i < contents.size(); ++i)
        perStore << kStarting << kComplete;
    EXPECT_EQ(calls.statuses, perStore);
    EXPECT_TRUE(ftp.Connected());
    EXPECT_FALSE(ftp.InPassiveMode());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpActiveReplyOrder, ::testing::Values(
    OrderCase{"waitingGoAheadThenConnection", false, false, false, "150 Opening data connection."},
    OrderCase{"waitingConnectionThen125", false, true, false, "125 Data connection already open. Transfer starting."},
    OrderCase{"earlyGoAheadThenConnection", true, false, false, "150 Opening data connection."},
    OrderCase{"earlyConnectionThen125", true, true, false, "125 Data connection already open. Transfer starting."},
    OrderCase{"early150BeforePortsAnswer", true, false, true, "150 File status okay. About to open data connection."},
    OrderCase{"early125BeforePortsAnswer", true, true, true, "125 Data connection already open. Transfer starting."}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// After the file's last byte. A server that read every byte but never the end of the data
// connection (one that lost track of it) is not waited for past DataEndTimeout, while the read
// deadline would let the store wait for minutes; one that took the end gets the whole read
// deadline for its answer.

struct EndCase {
    const char* name;
    bool passive;
    bool serverTakesTheEnd;  // false: it stops reading after the last byte, before the end
    QString failure;         // the store's message, empty when it succeeds
    QStringList statuses;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStoreDataEnd : public ScriptedFtpTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FtpStoreDataEnd, WaitsForTheServerOnlyWhileItServesTheStore)
{
    const EndCase& c = GetParam();
    const QByteArray content = patternBytes(8192);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    ftp.Options.Passive = c.passive;
    ftp.Options.DataEndTimeout = 300ms;
    connectQuietly();
    // From the store command on only the wait for the file's end can end the store in time.
    ftp.Options.OnCommand = [this](const QString& verb) {
        if (verb == QLatin1String("STOR"))
            ftp.Options.ReadTimeout = 10min;
    };
    ScriptedFtpServer::DataPlan plan;
    if (c.serverTakesTheEnd)
        server.answerTransferEnd(Answer::delayed(1s, "226 Transfer complete."));
    else
        plan.pauseAfterBytes = content.size();
    server.setDataPlan(plan);
    // A client that waited for the final reply anyway is stopped before the test's own limit,
    // and then fails with another message.
    std::atomic<bool> ended{false};
    StopFromAnotherThread watchdog([&] { return !pollUntil([&] { return ended.load(); }, 60s); },
                                   [&] { ftp.RequestStop(); });

    QString failure;
    try {
        ftp.Put(path, QStringLiteral("f.bin"));
    } catch (const EIdException& error) {
        failure = error.Message();
    }
    ended = true;

    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(calls.statuses, c.statuses);
    EXPECT_EQ(server.bytesReceived(), content.size());
    EXPECT_EQ(ftp.Connected(), c.failure.isEmpty());
    // The file goes whole on a fresh connection.
    server.release();
    server.setDataPlan({});
    ftp.Options.OnCommand = nullptr;
    ftp.Options.ReadTimeout = 10s;
    if (!ftp.Connected())
        ftp.Connect();
    ftp.Put(path, QStringLiteral("f.bin"));
    EXPECT_EQ(server.uploads().last().data, content);
    EXPECT_TRUE(server.uploads().last().complete);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpStoreDataEnd, ::testing::Values(
    EndCase{"activeEndNeverTaken", false, false, QStringLiteral("Read timed out."), {kStarting, kComplete, kDisconnected}},
    EndCase{"passiveEndNeverTaken", true, false, QStringLiteral("Read timed out."), {kStarting, kComplete, kDisconnected}},
    EndCase{"endTakenAnswerLate", false, true, QString(), {kStarting, kComplete}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
