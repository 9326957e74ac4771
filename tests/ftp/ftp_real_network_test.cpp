// Real servers across the networks users have: a server that refuses active mode (the files
// arrive through the fall-back to passive mode), a server on IPv6, and a user behind a NAT
// router built from network namespaces.
#include "ftp_client_fixture.h"
#include "support/real_ftp_server.h"

#include <QElapsedTimer>
#include <QProcess>

#include <memory>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Stores files of several sizes on one connection and checks every byte on the server's disk.
void storeAndCompare(TIdFTP& ftp, const RealFtpServer& server, const QTemporaryDir& dir)
{
    for (const qint64 size : {qint64(0), qint64(1), qint64(3 * 1024 * 1024 + 11)}) {
        SCOPED_TRACE(size);
        const QByteArray content = patternBytes(size, static_cast<int>(size) + 3);
        const QString name = QStringLiteral("file-%1.bin").arg(size);
        const QString path = dir.filePath(name);
        writeWholeFile(path, content);
        ftp.Put(path, name);
        EXPECT_EQ(readWholeFile(server.uploadDir() + QLatin1Char('/') + name), content);
    }
}

class FtpRealServerWithoutActiveMode : public ::testing::TestWithParam<RealFtpServer::Kind> {};

TEST_P(FtpRealServerWithoutActiveMode, FilesArriveThroughThePassiveFallback)
{
    RealFtpServer::Options options;
    options.activeMode = false;
    QString whyNot;
    const auto server = RealFtpServer::start(GetParam(), options, &whyNot);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    TIdFTP ftp;
    FtpCallRecorder calls;
    pointAsGuest(ftp, calls, server->host(), 20s);
    QTemporaryDir dir;

    ftp.Connect();
    ftp.ChangeDir(server->uploadFolder());
    storeAndCompare(ftp, *server, dir);

    EXPECT_EQ(calls.statuses.count(QStringLiteral("Switching to passive mode.")), 1);
    EXPECT_EQ(calls.statuses.count(QStringLiteral("Transfer complete")), 3);
    EXPECT_TRUE(ftp.Connected());
}

// pure-ftpd is not among them: it has no option that refuses PORT (its NAT mode refuses PASV).
INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerWithoutActiveMode,
                         ::testing::Values(RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd),
                         ServerKindName());

class FtpRealServerIpv6 : public ::testing::TestWithParam<RealFtpServer::Kind> {};

TEST_P(FtpRealServerIpv6, ActiveAndPassiveThroughTheBracketedAddress)
{
    RealFtpServer::Options options;
    options.listenAddress = QStringLiteral("::1");
    QString whyNot;
    const auto server = RealFtpServer::start(GetParam(), options, &whyNot);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    TIdFTP ftp;
    FtpCallRecorder calls;
    pointAsGuest(ftp, calls, server->host(), 20s);
    ASSERT_TRUE(ftp.Options.Host.startsWith(QLatin1String("[::1]:")));
    QTemporaryDir dir;

    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ftp.Options.Passive = passive;
        calls.clear();
        ftp.Connect();
        ftp.ChangeDir(server->uploadFolder());
        storeAndCompare(ftp, *server, dir);
        EXPECT_FALSE(calls.statuses.contains(QStringLiteral("Switching to passive mode.")));
        ftp.Disconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerIpv6, ::testing::ValuesIn(everyServerKind()),
                         ServerKindName());

// ---------------------------------------------------------------------------------------------
// A user behind a home router: the client in one namespace (10.77.1.2), the server in another
// (10.77.2.2), joined by a third that routes and masquerades the client's connections. The
// server sees the router's address, so it refuses the client's PORT, as at home.

class NatNetwork {
public:
    // `firewall`: the server has a route to the client's network, but the router drops every
    // new connection from the server's side, as a home router does: a server that takes any PORT
    // address then tries to connect back and never gets through.
    explicit NatNetwork(bool firewall = false)
    {
        const QString suffix = QString::number(::getpid());
        client = QStringLiteral("tvk-client-") + suffix;
        router = QStringLiteral("tvk-router-") + suffix;
        server = QStringLiteral("tvk-server-") + suffix;
        if (::geteuid() != 0) {
            whyNot = QStringLiteral("network namespaces need root");
            return;
        }
        if (::access("/usr/sbin/ip", X_OK) != 0 || ::access("/usr/sbin/nft", X_OK) != 0) {
            whyNot = QStringLiteral("ip (iproute2) or nft (nftables) is missing");
            return;
        }
        const QString c = client, r = router, s = server;
        // Interface names are at most 15 characters: short ones, unique inside each namespace.
        const QList<QStringList> steps = {
            {"netns", "add", c},
            {"netns", "add", r},
            {"netns", "add", s},
            {"link", "add", "tvkc0", "netns", c, "type", "veth", "peer", "name", "tvkrc", "netns", r},
            {"link", "add", "tvks0", "netns", s, "type", "veth", "peer", "name", "tvkrs", "netns", r},
            {"-n", c, "addr", "add", "10.77.1.2/24", "dev", "tvkc0"},
            {"-n", r, "addr", "add", "10.77.1.1/24", "dev", "tvkrc"},
            {"-n", r, "addr", "add", "10.77.2.1/24", "dev", "tvkrs"},
            {"-n", s, "addr", "add", "10.77.2.2/24", "dev", "tvks0"},
            {"-n", c, "link", "set", "lo", "up"},
            {"-n", s, "link", "set", "lo", "up"},
            {"-n", c, "link", "set", "tvkc0", "up"},
            {"-n", r, "link", "set", "tvkrc", "up"},
            {"-n", r, "link", "set", "tvkrs", "up"},
            {"-n", s, "link", "set", "tvks0", "up"},
            {"-n", c, "route", "add", "default", "via", "10.77.1.1"},
            // Without the firewall the server knows no way back to the client's network: only the
            // router's address.
        };
        for (const QStringList& step : steps) {
            if (!run(QStringLiteral("/usr/sbin/ip"), step))
                return;
        }
        if (!run(QStringLiteral("/usr/sbin/ip"), {"netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1"}))
            return;
        const QString rules = QStringLiteral(
            "table ip tvk_nat {\n"
            "  chain postrouting {\n"
            "    type nat hook postrouting priority srcnat; policy accept;\n"
            "    oifname \"tvkrs\" masquerade\n"
            "  }\n"
            "}\n");
        if (!run(QStringLiteral("/usr/sbin/ip"), {"netns", "exec", r, "nft", "-f", "-"}, rules.toUtf8()))
            return;
        if (firewall) {
            const QString dropInbound = QStringLiteral(
                "table ip tvk_filter {\n"
                "  chain forward {\n"
                "    type filter hook forward priority filter; policy accept;\n"
                "    iifname \"tvkrs\" ct state new drop\n"
                "  }\n"
                "}\n");
            if (!run(QStringLiteral("/usr/sbin/ip"), {"-n", s, "route", "add", "10.77.1.0/24", "via", "10.77.2.1"})
                || !run(QStringLiteral("/usr/sbin/ip"), {"netns", "exec", r, "nft", "-f", "-"}, dropInbound.toUtf8()))
                return;
        }
        ready = true;
    }

    ~NatNetwork()
    {
        // Removing the namespaces removes their links and rules with them.
        for (const QString& name : {client, router, server})
            QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"netns", "del", name});
    }

    bool ready = false;
    QString whyNot;  // what this machine lacks for it (root, a tool): the test skips
    QString failure; // a step that failed: the test fails
    QString client, router, server;

private:
    bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.start(program, arguments);
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            failure = QStringLiteral("cannot build the NAT network (%1 %2): %3")
                         .arg(program, arguments.join(QLatin1Char(' ')),
                              QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }
};

// The client in its namespace behind the router, the server in its own, a file of 2 MiB.
class FtpBehindNat : public ::testing::TestWithParam<RealFtpServer::Kind> {
protected:
    // Skips the test where the network or the server cannot be had here; fails where a step of
    // building the network fails.
    void buildNetwork(bool firewall, bool anyPortAddress)
    {
        network = std::make_unique<NatNetwork>(firewall);
        if (!network->failure.isEmpty())
            FAIL() << network->failure.toStdString();
        if (!network->ready)
            GTEST_SKIP() << network->whyNot.toStdString();
        RealFtpServer::Options options;
        options.listenAddress = QStringLiteral("10.77.2.2");
        options.networkNamespace = network->server;
        options.anyPortAddress = anyPortAddress;
        QString whyNot;
        server = RealFtpServer::start(GetParam(), options, &whyNot);
        if (!server)
            GTEST_SKIP() << whyNot.toStdString();
        pointAsGuest(ftp, calls, server->host(), 60s);
        path = dir.filePath(QStringLiteral("home.bin"));
        writeWholeFile(path, content);
    }

    void expectBothFilesArrived() const
    {
        EXPECT_EQ(calls.statuses.count(QStringLiteral("Switching to passive mode.")), 1);
        EXPECT_EQ(readWholeFile(server->uploadDir() + QStringLiteral("/home.bin")), content);
        EXPECT_EQ(readWholeFile(server->uploadDir() + QStringLiteral("/again.bin")), content);
    }

    std::unique_ptr<NatNetwork> network;
    std::unique_ptr<RealFtpServer> server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QTemporaryDir dir;
    const QByteArray content = patternBytes(2 * 1024 * 1024 + 5);
    QString path;
};

TEST_P(FtpBehindNat, ActiveModeFailsAndTheFileArrivesThroughTheFallback)
{
    buildNetwork(/*firewall=*/false, /*anyPortAddress=*/false);
    if (IsSkipped() || HasFatalFailure())
        return;

    {
        NetworkNamespaceScope inside(network->client);
        ASSERT_TRUE(inside.ok());
        ftp.Connect();
        ftp.ChangeDir(server->uploadFolder());
        ftp.Put(path, QStringLiteral("home.bin"));
        ftp.Put(path, QStringLiteral("again.bin"));
        ftp.Disconnect();
    }

    EXPECT_EQ(calls.statuses.first(), QStringLiteral("Connecting to 10.77.2.2."));
    expectBothFilesArrived();
}

// Behind the same router, against a server that takes any PORT address (pure-ftpd cannot be told
// to, and skips): the server tries to connect to the client's own address, the router's
// firewall swallows the connection, and the server says nothing until its own timeout. The
// store goes in passive mode after the short wait, and the next file goes passive at once.
TEST_P(FtpBehindNat, ServerConnectingIntoTheFirewallFallsBackToPassiveAfterTheShortWait)
{
    buildNetwork(/*firewall=*/true, /*anyPortAddress=*/true);
    if (IsSkipped() || HasFatalFailure())
        return;
    QElapsedTimer took;
    qint64 fellBackAfter = -1;
    calls.onStatus = [&](const QString& text) {
        if (text == QLatin1String("Switching to passive mode."))
            fellBackAfter = took.elapsed();
    };

    {
        NetworkNamespaceScope inside(network->client);
        ASSERT_TRUE(inside.ok());
        ftp.Connect();
        ftp.ChangeDir(server->uploadFolder());
        took.start();
        ftp.Put(path, QStringLiteral("home.bin"));
        // The short wait and the settling, far below the 60 s deadline that used to pass. (vsftpd
        // keeps the file locked until its own connect gives up, so there this first passive
        // store may wait for the server that long; the file arrives all the same.)
        EXPECT_GE(fellBackAfter, 0);
        EXPECT_LT(fellBackAfter, 30000) << calls.statuses.join(QLatin1Char('\n')).toStdString();
        took.restart();
        ftp.Put(path, QStringLiteral("again.bin"));
        EXPECT_LT(took.elapsed(), 30000);
        ftp.Disconnect();
    }

    EXPECT_TRUE(calls.statuses.contains(
        QStringLiteral("The server did not open the data connection and did not answer; reconnecting.")));
    EXPECT_TRUE(ftp.InPassiveMode());
    expectBothFilesArrived();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpBehindNat, ::testing::ValuesIn(everyServerKind()), ServerKindName());

} // namespace
