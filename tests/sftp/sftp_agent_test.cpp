// The SSH agent as the log-in meets it: an agent of the test's own on a unix socket that never
// answers, closes its socket, or answers out of turn. The log-in goes on without it (with a
// line that says why) within the read deadline, and the stop ends a wait for it.
#include "sftp/sftp_fixture.h"

#include "support/server_process.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A fake agent: takes connections and reads each request, then behaves as told.
class FakeAgent {
public:
    enum class Behaviour { NeverAnswers, ClosesItsSocket, AnswersOutOfTurn };

    explicit FakeAgent(Behaviour behaviour) : behaviour_(behaviour)
    {
        if (!dir_.isValid())
            throw std::runtime_error("cannot make the agent's folder");
        path_ = QFile::encodeName(QDir(dir_.path()).filePath(QStringLiteral("agent.sock")));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.constData(), static_cast<std::size_t>(path_.size()));
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 8) != 0)
            throw std::runtime_error("cannot listen as the agent");
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeAgent()
    {
        ending_ = true;
        thread_.join();
        for (int fd : held_)
            ::close(fd);
        ::close(listener_);
    }

    QByteArray path() const { return path_; }
    int requests() const { return requests_; }

private:
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    void serve()
    {
        while (!ending_) {
            if (!readable(listener_))
                continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            // One request: its length, then its bytes.
            QByteArray request;
            while (!ending_ && (request.size() < 4 || request.size() < 4 + lengthOf(request))) {
                if (!readable(fd))
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            ++requests_;
            switch (behaviour_) {
            case Behaviour::NeverAnswers: held_.push_back(fd); break;
            case Behaviour::ClosesItsSocket: ::close(fd); break;
            case Behaviour::AnswersOutOfTurn: {
                // A length no agent message may have.
                const char answer[] = {'\x7f', '\x7f', '\x7f', '\x7f', 'x'};
                (void)::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
                held_.push_back(fd);
                break;
            }
            }
        }
    }

    static qsizetype lengthOf(const QByteArray& request)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(request.constData());
        return (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) | qsizetype(p[3]);
    }

    Behaviour behaviour_;
    QTemporaryDir dir_{socketDirTemplate()};
    QByteArray path_;
    int listener_ = -1;
    std::vector<int> held_;
    std::atomic<bool> ending_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

struct AgentCase {
    const char* name;
    friend void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }
    FakeAgent::Behaviour behaviour;
    const char* line; // what the log says of the agent
};

class SftpBrokenAgent : public SftpFixture, public ::testing::WithParamInterface<AgentCase> {
protected:
    void TearDown() override
    {
        qunsetenv("SSH_AUTH_SOCK");
        SftpFixture::TearDown();
    }
};

// A key the server refuses follows the agent, then the password logs in.
TEST_P(SftpBrokenAgent, LogInGoesOnWithTheKeyFilesAndThePassword)
{
    const AgentCase& c = GetParam();
    FakeAgent agent(c.behaviour);
    qputenv("SSH_AUTH_SOCK", agent.path());
    transport.keyFolder = sshd().strangerKeyFolder();
    // The wait for an agent that never answers is the read deadline.
    setDeadlines(2s);

    connectToUpload();

    EXPECT_GE(agent.requests(), 1);
    const QStringList texts = observer.texts();
    EXPECT_EQ(texts.count(QString::fromLatin1(c.line)), 1) << texts.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Connection established")));
    EXPECT_TRUE(server->output().contains(QStringLiteral("Accepted password"))) << server->output().toStdString();
    const QString local = makeFile(QStringLiteral("after-agent.bin"), 1000);
    transport.store(local, QStringLiteral("after-agent.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("after-agent.bin")), readWholeFile(local));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SftpBrokenAgent,
    ::testing::Values(
        AgentCase{"neverAnswers", FakeAgent::Behaviour::NeverAnswers,
                  "The SSH agent did not answer in time; logging in without its keys."},
        AgentCase{"closesItsSocket", FakeAgent::Behaviour::ClosesItsSocket,
                  "The SSH agent closed its connection or answered out of turn; logging in without its keys."},
        AgentCase{"answersOutOfTurn", FakeAgent::Behaviour::AnswersOutOfTurn,
                  "The SSH agent closed its connection or answered out of turn; logging in without its keys."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpBrokenAgent, StopEndsTheWaitForAnAgentThatNeverAnswers)
{
    FakeAgent agent(FakeAgent::Behaviour::NeverAnswers);
    qputenv("SSH_AUTH_SOCK", agent.path());
    // Only the stop may end the wait.
    setDeadlines(60s);
    transport.InterruptGrace = 200ms;
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (agent.requests() == 0 && std::chrono::steady_clock::now() < deadline)
            server_process::pauseBriefly();
        transport.requestStop();
    });
    QString message;
    try {
        transport.connectAndLogIn(login());
        ADD_FAILURE() << "logged in although stopped";
    } catch (const TransportError& error) {
        message = error.Message();
    }
    stopper.join();
    EXPECT_EQ(agent.requests(), 1);
    EXPECT_EQ(message, QStringLiteral("Connection Closed Gracefully."));
    const QStringList texts = observer.texts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
    EXPECT_FALSE(transport.connected());
    // The password was never sent.
    EXPECT_FALSE(server->output().contains(QStringLiteral("password"))) << server->output().toStdString();
}

} // namespace
