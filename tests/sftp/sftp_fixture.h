#pragma once
// The SFTP transport against a real SFTP server started for each test: sshd
// (support/sshd_server.h) for SftpFixture, and both sshd and proftpd's mod_sftp
// (support/proftpd_sftp_server.h) for the tables over SftpServerTable and SftpEachServer. A
// known_hosts file of the test's own that knows the server, an empty key folder and no agent
// unless a test provides them, short deadlines, and an observer that records what the
// transport reports.
#include "core/log/status_log.h"
#include "platform/sftp/sftp_transport.h"
#include "support/sftp_test_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

// The message of a host key the transport rejected.
inline QString hostKeyRejection(const QString& reason, const QString& fingerprint)
{
    return QStringLiteral("The server's SSH host key was rejected: %1. Its fingerprint is %2.").arg(reason, fingerprint);
}

class RecordingObserver : public TransportObserver {
public:
    struct Status {
        TIdStatus kind;
        QString text;
    };

    void status(TIdStatus kind, const QString& text) override
    {
        statuses.push_back({kind, text});
        if (onStatus)
            onStatus(text);
    }
    void transferBegun(qint64 size) override { begun.push_back(size); }
    void transferProgress(qint64 position) override
    {
        progress.push_back(position);
        if (hook && position >= hookPosition) {
            auto action = std::move(hook);
            hook = nullptr;
            action();
        }
    }
    TrustAnswer trustUnknownServer(const UnknownServer& server) override
    {
        questions.push_back(server);
        return answer;
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Status& s : statuses)
            all << s.text;
        return all;
    }
    // The log lines the statuses make, as the run's log shows them.
    QStringList logLines() const
    {
        QStringList lines;
        for (const Status& s : statuses) {
            if (const auto line = status_log::logLineFor(s.text))
                lines << *line;
        }
        return lines;
    }
    void clear()
    {
        statuses.clear();
        begun.clear();
        progress.clear();
        questions.clear();
    }

    std::vector<Status> statuses;
    std::vector<qint64> begun;
    std::vector<qint64> progress;
    std::vector<UnknownServer> questions;
    TrustAnswer answer = TrustAnswer::Refuse;
    // Called on the transport's thread with each status text as it is reported (a test shortens
    // a deadline there for the step it tests).
    std::function<void(const QString& text)> onStatus;
    // Runs once, inside the transport, at the first progress report at or past the position.
    qint64 hookPosition = 0;
    std::function<void()> hook;
};

class SftpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tester's own agent and keys must not log the tests in.
        qunsetenv("SSH_AUTH_SOCK");
        QString whyNot;
        server = serverKind() == SftpTestServer::Kind::Sshd ? SshdServer::start(serverOptions(), &whyNot)
                                                           : SftpTestServer::start(serverKind(), &whyNot);
        if (!server)
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(work.isValid());
        QDir(work.path()).mkdir(QStringLiteral("keys"));
        setKnownHosts({server->knownHostsLine()});
        transport.knownHostsPath = knownHostsPath();
        transport.keyFolder = QDir(work.path()).filePath(QStringLiteral("keys"));
        setDeadlines(std::chrono::seconds(10));
        transport.setObserver(&observer);
    }

    // The server a test case wants: its program, and sshd's options.
    virtual SftpTestServer::Kind serverKind() const { return SftpTestServer::Kind::Sshd; }
    virtual SshdServer::Options serverOptions() const { return {}; }
    // The server as sshd, for the cases only sshd serves (key log-in, two host keys).
    SshdServer& sshd() const
    {
        if (server->kind() != SftpTestServer::Kind::Sshd)
            throw std::logic_error("an sshd-only case ran on another server");
        return static_cast<SshdServer&>(*server);
    }

    void TearDown() override
    {
        if (transport.connected())
            transport.disconnect();
    }

    void setDeadlines(std::chrono::milliseconds deadline)
    {
        transport.ConnectTimeout = deadline;
        transport.ReadTimeout = deadline;
        transport.WriteTimeout = deadline;
    }

    QString knownHostsPath() const { return QDir(work.path()).filePath(QStringLiteral("known_hosts")); }

    void setKnownHosts(const QStringList& lines)
    {
        writeWholeFile(knownHostsPath(), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    ServerLogin login(const QString& password = SshdServer::password()) const
    {
        ServerLogin l;
        l.server = server->server();
        l.user = SshdServer::user();
        l.password = password;
        return l;
    }

    void connectToUpload(ServerLogin l)
    {
        transport.connectAndLogIn(l);
        transport.changeFolder(SshdServer::uploadFolder());
    }
    void connectToUpload() { connectToUpload(login()); }

    // A local file with `size` bytes of a repeatable pattern.
    QString makeFile(const QString& name, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        const QString path = QDir(work.path()).filePath(name);
        writeWholeFile(path, bytes);
        return path;
    }

    QString onServer(const QString& name) const { return QDir(server->uploadDir()).filePath(name); }
    QByteArray uploaded(const QString& name) const { return readWholeFile(onServer(name)); }

    // A file on the server as if the test account had stored it (it then may overwrite it).
    void placeOnServer(const QString& name, const QByteArray& bytes) const
    {
        writeWholeFile(onServer(name), bytes);
        const QFileInfo folder(server->uploadDir());
        if (::chown(QFile::encodeName(onServer(name)).constData(), folder.ownerId(), folder.groupId()) != 0)
            throw std::runtime_error("cannot hand the file to the test account");
    }

    std::unique_ptr<SftpTestServer> server;
    QTemporaryDir work;
    RecordingObserver observer;
    SftpTransport transport;
};

// The SFTP servers every table runs over.
inline auto eachSftpServer()
{
    return ::testing::Values(SftpTestServer::Kind::Sshd, SftpTestServer::Kind::ProftpdSftp);
}

// A case that applies to every SFTP server, once per server.
class SftpEachServer : public SftpFixture, public ::testing::WithParamInterface<SftpTestServer::Kind> {
protected:
    SftpTestServer::Kind serverKind() const override { return GetParam(); }
};

inline std::string sftpServerName(const ::testing::TestParamInfo<SftpTestServer::Kind>& info)
{
    return SftpTestServer::kindName(info.param);
}

// A table of cases over every SFTP server: the parameter is (server, case).
template <class Case>
class SftpServerTable : public SftpFixture,
                        public ::testing::WithParamInterface<std::tuple<SftpTestServer::Kind, Case>> {
protected:
    SftpTestServer::Kind serverKind() const override { return std::get<0>(this->GetParam()); }
    const Case& testCase() const { return std::get<1>(this->GetParam()); }
};

// "<server>_<case name>" for a table whose cases have a `name`.
struct SftpTableName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return std::string(SftpTestServer::kindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    }
};
