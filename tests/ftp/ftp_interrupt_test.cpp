// The stop button: outside a data transfer it interrupts (a server that stalls at any step no
// longer holds the caller until the reply deadline, and a server that answers within the grace
// is not disturbed); during one it aborts. It is pressed from another thread, as the send run's
// window does, through RequestStop().
#include "scripted_ftp_test.h"

#include <atomic>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct StallStep {
    const char* name;
    // Scripts the stall; the operation then runs from the start (connect) or after a log-in.
    std::function<void(ScriptedFtpServer&)> script;
    // A bounded wait until the server has reached the stall.
    std::function<bool(ScriptedFtpServer&)> stalled;
    bool duringConnect;
    const char* operation; // "connect", "cwd", "put"
    friend void PrintTo(const StallStep& c, std::ostream* os) { *os << c.name; }
};

class FtpInterrupt : public ScriptedFtpTest, public ::testing::WithParamInterface<StallStep> {};

TEST_P(FtpInterrupt, StalledWaitEndsSoonAfterInterruptAndClosesTheLink)
{
    const StallStep& c = GetParam();
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(1000));
    ftp.Options.ConnectTimeout = ftp.Options.ReadTimeout = ftp.Options.AcceptTimeout = ftp.Options.WriteTimeout = 60s;
    if (!c.duringConnect)
        connectQuietly();
    c.script(server);
    // The press comes from another thread while the wait runs, as the stop button's does.
    StopFromAnotherThread button([&] { return c.stalled(server); }, [&] { ftp.RequestStop(); });

    const QByteArray operation(c.operation);
    const auto error = caught<EIdConnClosedGracefully>([&] {
        if (operation == "connect")
            ftp.Connect();
        else if (operation == "cwd")
            ftp.ChangeDir(QStringLiteral("slow"));
        else
            ftp.Put(path, QStringLiteral("f.bin"));
    });
    const auto ended = Clock::now();
    const std::optional<Clock::time_point> pressed = button.pressedAt();

    ASSERT_TRUE(error);
    ASSERT_TRUE(pressed);
    EXPECT_LT(ended - *pressed, 10s); // the reply deadline is 60 s
    EXPECT_EQ(calls.statuses.last(), QStringLiteral("Disconnected."));
    if (operation == "put") {
        EXPECT_EQ(calls.statuses.count(QStringLiteral("Transfer complete")), 1);
    }
    EXPECT_FALSE(ftp.Connected());
    EXPECT_TRUE(server.waitForDisconnect());
    server.release();
}

bool commandArrived(ScriptedFtpServer& s, const char* prefix)
{
    return s.waitForCommand(QString::fromLatin1(prefix));
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpInterrupt, ::testing::Values(
    StallStep{"greeting", [](ScriptedFtpServer& s) { s.setGreeting(Answer::stall()); },
              [](ScriptedFtpServer& s) { return pollUntil([&] { return s.connectionCount() > 0; }); }, true, "connect"},
    StallStep{"user", [](ScriptedFtpServer& s) { s.answer("USER", Answer::stall()); },
              [](ScriptedFtpServer& s) { return commandArrived(s, "USER"); }, true, "connect"},
    StallStep{"pass", [](ScriptedFtpServer& s) { s.answer("PASS", Answer::stall()); },
              [](ScriptedFtpServer& s) { return commandArrived(s, "PASS"); }, true, "connect"},
    StallStep{"cwd", [](ScriptedFtpServer& s) { s.answer("CWD", Answer::stall()); },
              [](ScriptedFtpServer& s) { return commandArrived(s, "CWD"); }, false, "cwd"},
    StallStep{"port", [](ScriptedFtpServer& s) { s.answer("PORT", Answer::stall()); },
              [](ScriptedFtpServer& s) { return commandArrived(s, "PORT"); }, false, "put"},
    StallStep{"storReply", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::stall()); },
              [](ScriptedFtpServer& s) { return commandArrived(s, "STOR"); }, false, "put"},
    StallStep{"dataConnection",
              [](ScriptedFtpServer& s) {
                  ScriptedFtpServer::DataPlan plan;
                  plan.connect = false;
                  s.setDataPlan(plan);
                  s.answerTransferEnd(Answer::stall());
              },
              [](ScriptedFtpServer& s) { return commandArrived(s, "STOR"); }, false, "put"},
    // All bytes arrived: the client waits for the final reply, past its last data write (a
    // press during the writes would abort instead).
    StallStep{"finalReply", [](ScriptedFtpServer& s) { s.answerTransferEnd(Answer::stall()); },
              [](ScriptedFtpServer& s) { return s.waitForBytes(1000); }, false, "put"}),
    [](const ::testing::TestParamInfo<StallStep>& info) { return std::string(info.param.name); });

TEST_F(FtpInterrupt, ServerThatAnswersWithinTheGraceCompletesNormally)
{
    // A grace far longer than the server needs to answer once released, busy machine or not.
    ftp.Options.InterruptGrace = 20s;
    connectQuietly();
    // The reply goes out only once the stop has been pressed (the button releases it right
    // after): the stop certainly meets the wait for it, however slow the machine.
    server.answer("CWD", Answer::afterRelease("250 Directory changed."));
    std::optional<Clock::time_point> releasedAt;
    StopFromAnotherThread button([&] { return server.waitForCommand(QStringLiteral("CWD")); },
                                 [&] {
                                     ftp.RequestStop();
                                     releasedAt = Clock::now();
                                     server.release();
                                 });

    ftp.ChangeDir(QStringLiteral("slow"));

    ASSERT_TRUE(button.pressedAt());
    ASSERT_TRUE(releasedAt) << "the reply was never let go";
    EXPECT_TRUE(ftp.Connected());
    EXPECT_TRUE(calls.statuses.isEmpty());
}

// RequestStop() from another thread: a stalled reply gets the grace and then the connection
// closes; a data transfer is aborted (ABOR) before its next piece, and the control connection
// stays open for the caller to end.
struct RequestedStop {
    const char* name;
    bool duringTransfer;
    QStringList commandsAfterLogIn;
    QStringList statuses;
    bool connectedAfter;
    friend void PrintTo(const RequestedStop& c, std::ostream* os) { *os << c.name; }
};

class FtpRequestedStop : public ScriptedFtpTest, public ::testing::WithParamInterface<RequestedStop> {};

TEST_P(FtpRequestedStop, EndsTheOperationFromAnotherThread)
{
    const RequestedStop& c = GetParam();
    const QString path = localFile(QStringLiteral("big.bin"), patternBytes(4 * 1024 * 1024));
    ftp.Options.ConnectTimeout = ftp.Options.ReadTimeout = ftp.Options.AcceptTimeout = ftp.Options.WriteTimeout = 60s;
    ftp.Options.InterruptGrace = 300ms;
    connectQuietly();
    std::atomic<bool> pressed{false};
    std::function<bool()> reached;
    if (c.duringTransfer) {
        reached = [&] { return server.waitForBytes(1); };
        // The first piece's progress waits for the press, so the next piece meets it.
        calls.onWork = [&](qint64 count) {
            if (count == 32768) {
                EXPECT_TRUE(pollUntil([&] { return pressed.load(); }));
            }
        };
    } else {
        server.answer("CWD", Answer::stall());
        reached = [&] { return server.waitForCommand(QStringLiteral("CWD")); };
    }
    StopFromAnotherThread button(reached, [&] {
        ftp.RequestStop();
        pressed = true;
    });

    const auto error = caught<EIdConnClosedGracefully>([&] {
        if (c.duringTransfer)
            ftp.Put(path, QStringLiteral("big.bin"));
        else
            ftp.ChangeDir(QStringLiteral("slow"));
    });
    const auto ended = Clock::now();
    const std::optional<Clock::time_point> pressedAt = button.pressedAt();

    ASSERT_TRUE(error);
    ASSERT_TRUE(pressedAt);
    EXPECT_EQ(error->Message(), QStringLiteral("Connection Closed Gracefully."));
    EXPECT_LT(ended - *pressedAt, 10s); // the reply and write deadlines are 60 s
    if (c.duringTransfer) {
        EXPECT_EQ(calls.works, QList<qint64>{32768}); // no piece after the stop
        EXPECT_TRUE(server.waitForCommand(QStringLiteral("ABOR")));
        EXPECT_LT(server.bytesReceived(), 4 * 1024 * 1024);
    }
    EXPECT_EQ(commandsAfterLogIn(), c.commandsAfterLogIn);
    EXPECT_EQ(calls.statuses, c.statuses);
    EXPECT_EQ(ftp.Connected(), c.connectedAfter);
    server.release();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpRequestedStop, ::testing::Values(
    RequestedStop{"stalledReply", false, {"CWD slow"}, {"Disconnected."}, false},
    RequestedStop{"dataTransfer", true, {"PORT *", "STOR big.bin", "ABOR"}, {"Starting FTP transfer", "Transfer complete"}, true}),
    [](const ::testing::TestParamInfo<RequestedStop>& info) { return std::string(info.param.name); });

TEST_F(FtpInterrupt, ForgetStopClearsAnEarlierStop)
{
    ftp.Options.InterruptGrace = 0ms;
    ftp.RequestStop(); // nothing runs: only the next operation would be ended
    server.setGreeting(Answer::delayed(300ms, "220 Slow but fine."));

    ftp.ForgetStop();
    ftp.Connect();

    EXPECT_TRUE(ftp.Connected());
}

// A stop asked for between two operations, before a connection attempt, ends that attempt
// before the server's greeting is read; once forgotten, it ends nothing.
TEST_F(FtpInterrupt, StopAskedForBeforeConnectEndsTheAttemptUntilForgotten)
{
    const struct {
        const char* name;
        std::function<void()> stop;
    } cases[] = {
        {"requestFromAnotherThread", [&] { std::thread([&] { ftp.RequestStop(); }).join(); }},
        {"requestFromThisThread", [&] { ftp.RequestStop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftp.ForgetStop();
        ftp.Options.InterruptGrace = 60s;
        calls.statuses.clear();
        c.stop();
        try {
            ftp.Connect();
            ADD_FAILURE() << "connected although a stop was asked for";
        } catch (const EIdException& error) {
            EXPECT_EQ(error.Message(), QStringLiteral("Connection Closed Gracefully."));
        }
        EXPECT_FALSE(ftp.Connected());
        const QStringList statuses = calls.statuses;
        ASSERT_GE(statuses.size(), 2);
        EXPECT_EQ(statuses.mid(statuses.size() - 2), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
        EXPECT_FALSE(statuses.contains(QStringLiteral("Connection established")));

        ftp.ForgetStop();
        ftp.Connect();
        EXPECT_TRUE(ftp.Connected());
        ftp.Disconnect();
    }
}

} // namespace
