// Interrupt(), the stop button outside a data transfer: a server that stalls at any step no
// longer holds the caller until the reply deadline, and a server that answers within the grace
// is not disturbed.
#include "scripted_ftp_test.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct StallStep {
    const char* name;
    // Scripts the stall; the operation then runs from the start (connect) or after a log-in.
    std::function<void(ScriptedFtpServer&)> script;
    bool duringConnect;
    const char* operation; // "connect", "cwd", "put"
    friend void PrintTo(const StallStep& c, std::ostream* os) { *os << c.name; }
};

class FtpInterrupt : public ScriptedFtpTest, public ::testing::WithParamInterface<StallStep> {};

TEST_P(FtpInterrupt, StalledWaitEndsSoonAfterInterruptAndClosesTheLink)
{
    const StallStep& c = GetParam();
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(1000));
    ftp.ConnectTimeout = ftp.ReadTimeout = ftp.AcceptTimeout = ftp.WriteTimeout = 60s;
    if (!c.duringConnect)
        connectQuietly();
    c.script(server);
    // The press comes from the event pump while the wait runs, as the stop button's does.
    std::optional<Clock::time_point> pressed;
    calls.onIdle = [&] {
        if (!pressed) {
            pressed = Clock::now();
            ftp.Interrupt();
        }
    };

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

INSTANTIATE_TEST_SUITE_P(Cases, FtpInterrupt, ::testing::Values(
    StallStep{"greeting", [](ScriptedFtpServer& s) { s.setGreeting(Answer::stall()); }, true, "connect"},
    StallStep{"user", [](ScriptedFtpServer& s) { s.answer("USER", Answer::stall()); }, true, "connect"},
    StallStep{"pass", [](ScriptedFtpServer& s) { s.answer("PASS", Answer::stall()); }, true, "connect"},
    StallStep{"cwd", [](ScriptedFtpServer& s) { s.answer("CWD", Answer::stall()); }, false, "cwd"},
    StallStep{"port", [](ScriptedFtpServer& s) { s.answer("PORT", Answer::stall()); }, false, "put"},
    StallStep{"storReply", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::stall()); }, false, "put"},
    StallStep{"dataConnection",
              [](ScriptedFtpServer& s) {
                  ScriptedFtpServer::DataPlan plan;
                  plan.connect = false;
                  s.setDataPlan(plan);
                  s.answerTransferEnd(Answer::stall());
              },
              false, "put"},
    StallStep{"finalReply", [](ScriptedFtpServer& s) { s.answerTransferEnd(Answer::stall()); }, false, "put"}),
    [](const ::testing::TestParamInfo<StallStep>& info) { return std::string(info.param.name); });

TEST_F(FtpInterrupt, ServerThatAnswersWithinTheGraceCompletesNormally)
{
    ftp.InterruptGrace = 3s;
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(1000));
    connectQuietly();
    server.answer("CWD", Answer::delayed(500ms, "250 Directory changed."));
    bool pressed = false;
    calls.onIdle = [&] {
        if (!pressed) {
            pressed = true;
            ftp.Interrupt();
        }
    };

    ftp.ChangeDir(QStringLiteral("slow"));

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(ftp.Connected());
    EXPECT_TRUE(calls.statuses.isEmpty());
}

TEST_F(FtpInterrupt, ConnectClearsAnEarlierInterrupt)
{
    ftp.InterruptGrace = 0ms;
    ftp.Interrupt(); // nothing runs: only the next waits of this connection would be bounded
    server.setGreeting(Answer::delayed(300ms, "220 Slow but fine."));

    ftp.Connect();

    EXPECT_TRUE(ftp.Connected());
}

} // namespace
