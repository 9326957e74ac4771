// How the test fixtures start a server that is told its port: ready only once the server's own
// process listens there, a port that another program took in the meantime replaced by a new
// one, and a server that fails at start reported with its own output. The "server" is a small
// Python listener that reports a taken port as servers do ("Address already in use").
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

constexpr const char* kListener = R"(
import socket, sys, time
address, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((address, port))
except OSError as error:
    print("cannot listen:", error.strerror, file=sys.stderr, flush=True)
    sys.exit(1)
s.listen()
time.sleep(300)
)";

// A listener of this test's own process on `address`, on a port the system picks.
class OwnListener {
public:
    explicit OwnListener(const QString& address)
    {
        const bool ipv6 = address.contains(QLatin1Char(':'));
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t length;
        if (ipv6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address.toLatin1().constData(), &v6->sin6_addr);
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, address.toLatin1().constData(), &v4->sin_addr);
            length = sizeof *v4;
        }
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("cannot listen on " + address.toStdString());
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~OwnListener() { ::close(fd_); }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

class ServerStart : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server_process::hasPython(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (pid > 0)
            server_process::stop(pid, server_process::kStopDeadline);
    }

    QString address() const { return QString::fromLatin1(GetParam()); }
    QString log() const { return dir.filePath(QStringLiteral("server.log")); }
    pid_t launch(const char* script, quint16 port)
    {
        ++launches;
        return server_process::spawn({server_process::kPython, "-c", script, GetParam(), std::to_string(port)}, -1, log());
    }
    quint16 start(const char* script, quint16 firstPort)
    {
        return server_process::startListening(
            QStringLiteral("listener"), address(), firstPort, [this] { return server_process::freePort(address()); },
            [this, script](quint16 port) { return launch(script, port); },
            [this] { return QString::fromUtf8(readWholeFile(log())).trimmed(); }, &pid);
    }

    QTemporaryDir dir;
    pid_t pid = -1;
    int launches = 0;
};

TEST_P(ServerStart, ATakenPortIsReplacedAndOnlyTheServersOwnSocketCounts)
{
    const OwnListener squatter(address());
    EXPECT_TRUE(server_process::listensOn(::getpid(), address(), squatter.port()));

    const quint16 port = start(kListener, squatter.port());

    EXPECT_EQ(launches, 2);
    EXPECT_NE(port, squatter.port());
    EXPECT_TRUE(server_process::listensOn(pid, address(), port));
    // The other program's listener is not the server's, nor the server's the other's.
    EXPECT_FALSE(server_process::listensOn(pid, address(), squatter.port()));
    EXPECT_FALSE(server_process::listensOn(::getpid(), address(), port));
}

TEST_P(ServerStart, AServerThatEndsForAnotherReasonFailsWithItsOutput)
{
    constexpr const char* kBroken = "import sys\nprint('bad option on line 3', file=sys.stderr)\nsys.exit(2)\n";
    try {
        start(kBroken, server_process::freePort(address()));
        FAIL() << "a server that ended at start was taken as started";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "listener ended at start (exit status 2): bad option on line 3");
    }
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(pid, -1);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerStart, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "ipv4" : "ipv6"); });

} // namespace
