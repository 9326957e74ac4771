// Send runs over several connections at once against real servers: the four FTP servers
// (pyftpdlib, vsftpd, pure-ftpd, proftpd), sshd and proftpd's mod_sftp. Fifty small files
// arrive byte for byte over four connections, every one marked sent; and where the server lets a
// client hold only two connections, the connections it refuses leave the files to the others and
// every file still arrives.
#include "run/send_run_fixture.h"

#include "support/proftpd_sftp_server.h"
#include "support/sftp_test_server.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum class Server { Pyftpdlib, Vsftpd, PureFtpd, Proftpd, Sshd, ProftpdSftp };

const char* serverName(Server s)
{
    switch (s) {
    case Server::Pyftpdlib: return "pyftpdlib";
    case Server::Vsftpd: return "vsftpd";
    case Server::PureFtpd: return "pureftpd";
    case Server::Proftpd: return "proftpd";
    case Server::Sshd: return "sshd";
    case Server::ProftpdSftp: return "proftpdSftp";
    }
    return "?";
}

void PrintTo(Server s, std::ostream* os) { *os << serverName(s); }

std::string serverTestName(const ::testing::TestParamInfo<Server>& info) { return serverName(info.param); }

constexpr int kFiles = 50;
constexpr int kConnections = 4;
// Each wait of a transport: a fault fails the test instead of hanging it.
constexpr std::chrono::milliseconds kDeadline = 20s;

class ParallelRun : public SendRunFixture {
protected:
    virtual Server serverKind() const = 0;
    bool overSftp() const { return serverKind() == Server::Sshd || serverKind() == Server::ProftpdSftp; }

    // Starts the server, letting one client hold `limit` connections at once (0: any number),
    // points the run at it and makes one transport per connection.
    void startServerAndTransports(int limit)
    {
        QString whyNot;
        switch (serverKind()) {
        case Server::Sshd:
            sftpServer = SshdServer::start({}, &whyNot);
            break;
        case Server::ProftpdSftp: {
            ProftpdSftpServer::Options options;
            options.maxConnectionsPerClient = limit;
            sftpServer = ProftpdSftpServer::start(&whyNot, options);
            break;
        }
        default: {
            RealFtpServer::Options options;
            options.maxConnectionsPerClient = limit;
            server = RealFtpServer::start(ftpKind(), options, &whyNot);
            break;
        }
        }
        if (!server && !sftpServer)
            GTEST_SKIP() << whyNot.toStdString();

        connection.connections = kConnections;
        if (overSftp()) {
            ASSERT_TRUE(home.isValid());
            const QString knownHosts = home.filePath(QStringLiteral("known_hosts"));
            writeWholeFile(knownHosts, (sftpServer->knownHostsLine() + QLatin1Char('\n')).toUtf8());
            pointAtSftpServer(*sftpServer);
            uploadDir_ = sftpServer->uploadDir();
            for (int i = 0; i < kConnections; ++i) {
                auto sftp = std::make_unique<SftpTransport>();
                sftp->knownHostsPath = knownHosts;
                sftp->keyFolder = home.filePath(QStringLiteral("no-keys"));
                sftp->ConnectTimeout = sftp->ReadTimeout = sftp->WriteTimeout = kDeadline;
                transports_.push_back(std::move(sftp));
            }
        } else {
            pointAtServer();
            // pyftpdlib (1.5.7) at times leaves a PORT unanswered and connects nowhere when several
            // connections of one client send PORT at the same moment (Python's ftplib meets the
            // same): its files go in passive mode here.
            connection.passive = serverKind() == Server::Pyftpdlib;
            uploadDir_ = server->uploadDir();
            for (int i = 0; i < kConnections; ++i) {
                auto ftp = std::make_unique<TIdFTP>();
                ftp->Options.ConnectTimeout = ftp->Options.ReadTimeout = ftp->Options.AcceptTimeout =
                    ftp->Options.WriteTimeout = kDeadline;
                transports_.push_back(std::move(ftp));
            }
        }
    }

    RealFtpServer::Kind ftpKind() const
    {
        switch (serverKind()) {
        case Server::Vsftpd: return RealFtpServer::Kind::Vsftpd;
        case Server::PureFtpd: return RealFtpServer::Kind::PureFtpd;
        case Server::Proftpd: return RealFtpServer::Kind::Proftpd;
        default: return RealFtpServer::Kind::Pyftpdlib;
        }
    }

    // kFiles files of different sizes (and so different bytes), queued.
    void enqueueFiles()
    {
        for (int i = 0; i < kFiles; ++i)
            paths_ << makeFile(QStringLiteral("file-%1.bin").arg(i, 2, 10, QLatin1Char('0')), 1000 + 373 * i);
        enqueue(paths_);
    }

    // The run's transports, the first connection's first, each under hooks that count its
    // connection attempts and the stores the server confirmed.
    void handTransportsToTheRun()
    {
        for (std::size_t i = 0; i < transports_.size(); ++i) {
            auto hooks = std::make_unique<HookedTransport>(*transports_[i]);
            hooks->beforeEachConnect([this, i] { ++attempts_[i]; });
            hooks->afterEachStore([this, i](const QString&) { ++stores_[i]; });
            hooks_.push_back(std::move(hooks));
        }
        otherTransport = hooks_.front().get();
        furtherTransports.clear();
        for (std::size_t i = 1; i < hooks_.size(); ++i)
            furtherTransports.push_back(hooks_[i].get());
    }

    // How many of the transports tried to connect, and how many stored anything.
    int transportsThatTriedToConnect() const
    {
        return static_cast<int>(std::count_if(attempts_.begin(), attempts_.end(), [](const auto& n) { return n > 0; }));
    }
    int transportsThatStored() const
    {
        return static_cast<int>(std::count_if(stores_.begin(), stores_.end(), [](const auto& n) { return n > 0; }));
    }

    void sendAndWait()
    {
        handTransportsToTheRun();
        startRun();
        ASSERT_TRUE(waitForEnd(120s)) << "the run did not end; its log so far:\n" << view.logLines().join('\n').toStdString();
    }

    // kFiles files queued and sent in one run, each checked on arrival (expectEveryFileArrived).
    void sendEveryFile()
    {
        enqueueFiles();
        ASSERT_NO_FATAL_FAILURE(sendAndWait());
        expectEveryFileArrived();
    }

    // The server and the account as the run names them to the session's memory.
    int connectionsAllowedNow() const
    {
        const ConnectionSettings login = config::withGuestLogIn(connection);
        return servers.connectionsAllowed(login.server, login.name, kConnections);
    }

    // Every file arrived byte for byte and is marked sent, the tally says so, and the log holds
    // a success line for each and no failed store.
    void expectEveryFileArrived()
    {
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(paths_[i].toStdString());
            const QString name = QFileInfo(paths_[i]).fileName();
            EXPECT_EQ(readWholeFile(QDir(uploadDir_).filePath(name)), readWholeFile(paths_[i]));
            EXPECT_TRUE(queue.item(i).sent);
        }
        const QStringList lines = view.logLines();
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Передача файла file-\\d\\d\\.bin завершена успешно!$"))).size(),
                  kFiles)
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("Не удалось")), QStringList()) << lines.join('\n').toStdString();
        ASSERT_FALSE(view.events().empty());
        EXPECT_EQ(view.events().back().tally.sent, kFiles);
        EXPECT_EQ(view.events().back().tally.failed, 0);
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
        expectLogFileMatchesLog();
        expectEndedCleanly();
    }

    QTemporaryDir home;
    std::unique_ptr<SftpTestServer> sftpServer;
    std::vector<std::unique_ptr<UploadTransport>> transports_;
    std::vector<std::unique_ptr<HookedTransport>> hooks_;
    // Per transport, counted on the run's threads.
    std::array<std::atomic<int>, kConnections> attempts_{};
    std::array<std::atomic<int>, kConnections> stores_{};
    QString uploadDir_;
    QStringList paths_;
};

// Four connections, as many as the server lets in.
class ParallelRunOverEachServer : public ParallelRun, public ::testing::WithParamInterface<Server> {
protected:
    Server serverKind() const override { return GetParam(); }
};

TEST_P(ParallelRunOverEachServer, FiftyFilesOverFourConnectionsArriveAndAreMarkedSent)
{
    ASSERT_NO_FATAL_FAILURE(startServerAndTransports(0));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(sendEveryFile());
    const QStringList lines = view.logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("Сервер не принял")), QStringList()) << lines.join('\n').toStdString();
    EXPECT_EQ(connectionsAllowedNow(), kConnections);
    // While files waited, every further connection was opened.
    EXPECT_EQ(transportsThatTriedToConnect(), kConnections);
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelRunOverEachServer,
                         ::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::PureFtpd, Server::Proftpd, Server::Sshd,
                                           Server::ProftpdSftp),
                         serverTestName);

// The same in passive mode on every FTP server: each connection's size check asks for its next
// store's data port in the same round trip.
class ParallelRunPassiveOverEachServer : public ParallelRunOverEachServer {};

TEST_P(ParallelRunPassiveOverEachServer, FiftyFilesInPassiveModeArrive)
{
    ASSERT_NO_FATAL_FAILURE(startServerAndTransports(0));
    if (IsSkipped())
        return;
    connection.passive = true;
    ASSERT_NO_FATAL_FAILURE(sendEveryFile());
    EXPECT_EQ(transportsThatTriedToConnect(), kConnections);
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelRunPassiveOverEachServer,
                         ::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::PureFtpd, Server::Proftpd),
                         serverTestName);

// Four connections asked for, two let in: the refused ones fail no file, the refusal is logged
// once with the server's own reason, and the session remembers that this server takes two.
struct LimitCase {
    Server server;
    // The reason the server gives (the client's message); none: not compared (mod_sftp
    // authenticates the account and then disconnects, and the SSH library names no reason).
    const char* reason;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << serverName(c.server); }

class ParallelRunAgainstALimit : public ParallelRun, public ::testing::WithParamInterface<LimitCase> {
protected:
    Server serverKind() const override { return GetParam().server; }
};

TEST_P(ParallelRunAgainstALimit, TheConnectionsLetInStoreEveryFile)
{
    ASSERT_NO_FATAL_FAILURE(startServerAndTransports(2));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(sendEveryFile());
    const QStringList lines = view.logLines();
    const QStringList refusals = lines.filter(QStringLiteral("Сервер не принял"));
    ASSERT_EQ(refusals.size(), 1) << lines.join('\n').toStdString();
    if (const char* reason = GetParam().reason) {
        EXPECT_EQ(refusals.first(), SendRun::connectionRefusedLine(QString::fromUtf8(reason)));
    }
    EXPECT_EQ(connectionsAllowedNow(), 2);
    EXPECT_GE(transportsThatTriedToConnect(), 3);
    EXPECT_LE(transportsThatStored(), 2);
}

// sshd has no setting that refuses a client's third authenticated connection.
INSTANTIATE_TEST_SUITE_P(
    Servers, ParallelRunAgainstALimit,
    ::testing::Values(LimitCase{Server::Pyftpdlib, "Too many connections from the same IP address."},
                      LimitCase{Server::Vsftpd, "There are too many connections from your internet address."},
                      LimitCase{Server::PureFtpd, "Too many connections (2) from this IP"},
                      LimitCase{Server::Proftpd, "Sorry, the maximum number of clients (2) from your host are already connected."},
                      LimitCase{Server::ProftpdSftp, nullptr}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(serverName(info.param.server)); });

} // namespace
