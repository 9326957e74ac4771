#pragma once
// Send runs without windows: the test owns the queue, the session, the FTP transport and a
// recording view, starts the run on its worker thread as the window does, and waits (spinning
// its own event loop, where the view gets the run's events) until the view hears the run end.
// Servers are started by the tests: a real one where bytes on disk matter, the scripted one
// where the exact dialogue or a fault matters.
#include "run/recording_run_view.h"

#include "core/queue/upload_queue.h"
#include "core/run/background_run.h"
#include "core/run/send_run.h"
#include "core/run/server_memory.h"
#include "core/settings/connection_settings.h"
#include "platform/ftp/id_ftp.h"
#include "platform/sftp/sftp_transport.h"
#include "platform/text/cp1251.h"
#include "support/real_ftp_server.h"
#include "support/scripted_ftp_server.h"
#include "support/sftp_test_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// The FTP transport as the run sees it, with a hook that runs on the run's own worker thread while
// a store is under way: the transfer waits for it, as it waits for a slow disk, so the action
// happens exactly at that position (a stop in the middle of a file, say). A second hook runs
// after each store the server confirmed, before anything else is asked of the server (a copy
// damaged on the server's side in between, say).
class HookedTransport : public UploadTransport, private TransportObserver {
public:
    explicit HookedTransport(UploadTransport& inner) : inner_(inner) {}

    // Runs `action` once, on the worker, at the first progress report at or past `position`.
    void atFirstProgress(qint64 position, std::function<void()> action)
    {
        hookPosition_ = position;
        hook_ = std::move(action);
    }

    // Runs `action` after every store that returned, with the store's remote name.
    void afterEachStore(std::function<void(const QString& remoteName)> action) { afterStore_ = std::move(action); }

    // Runs `action` on the worker just before each connection attempt (a stop pressed between the
    // run's own check and the attempt, say).
    void beforeEachConnect(std::function<void()> action) { beforeConnect_ = std::move(action); }

    void setObserver(TransportObserver* observer) override
    {
        observer_ = observer;
        inner_.setObserver(observer ? this : nullptr);
    }
    void connectAndLogIn(const ServerLogin& login) override
    {
        if (beforeConnect_)
            beforeConnect_();
        inner_.connectAndLogIn(login);
    }
    bool connected() override { return inner_.connected(); }
    void changeFolder(const QString& folder) override { inner_.changeFolder(folder); }
    qint64 remoteSize(const QString& remoteName) override { return inner_.remoteSize(remoteName); }
    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp) override
    {
        inner_.store(localPath, remoteName, restartAt, resumeStamp);
        if (afterStore_)
            afterStore_(remoteName);
    }
    bool computeChecksums(bool wanted) override { return inner_.computeChecksums(wanted); }
    std::optional<FileChecksum> lastChecksum() const override { return inner_.lastChecksum(); }
    RemoteChecksum remoteChecksum(const QString& remoteName, qint64 size) override
    {
        return inner_.remoteChecksum(remoteName, size);
    }
    qint64 lastPosition() const override { return inner_.lastPosition(); }
    qint64 lastPositionSent() const override { return inner_.lastPositionSent(); }
    bool lastStoreCutShort() const override { return inner_.lastStoreCutShort(); }
    bool lastResumeRefused() const override { return inner_.lastResumeRefused(); }
    QString lastStoredName() const override { return inner_.lastStoredName(); }
    bool inPassiveMode() const override { return inner_.inPassiveMode(); }
    void disconnect() override { inner_.disconnect(); }
    void requestStop() override { inner_.requestStop(); }
    void forgetStop() override { inner_.forgetStop(); }

private:
    void status(TIdStatus kind, const QString& text) override { observer_->status(kind, text); }
    void transferBegun(qint64 size) override { observer_->transferBegun(size); }
    TrustAnswer trustUnknownServer(const UnknownServer& server) override { return observer_->trustUnknownServer(server); }
    void transferProgress(qint64 position) override
    {
        observer_->transferProgress(position);
        if (hook_ && position >= hookPosition_) {
            auto action = std::move(hook_);
            hook_ = nullptr;
            action();
        }
    }

    UploadTransport& inner_;
    TransportObserver* observer_ = nullptr;
    qint64 hookPosition_ = 0;
    std::function<void()> hook_;
    std::function<void(const QString&)> afterStore_;
    std::function<void()> beforeConnect_;
};

class SendRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDir.isValid());
        ASSERT_TRUE(filesDir.isValid());
        ASSERT_TRUE(copiesDir.isValid());
        tempDir = copiesDir.path();
        connection = config::defaultConnectionSettings();
    }

    void TearDown() override
    {
        // A test that failed while its run went on: the run is stopped and waited for.
        run.reset();
    }

    void startServer(const RealFtpServer::Options& options = {})
    {
        QString whyNot;
        server = RealFtpServer::startPyftpdlib(options, &whyNot);
        ASSERT_TRUE(server) << whyNot.toStdString();
    }

    void pointAtServer(bool guest = true)
    {
        connection.server = server->host();
        connection.folder = server->uploadFolder();
        connection.guest = guest;
    }

    // Over SFTP to a started sshd as its user: `sftp` reads known_hosts from `home` (empty
    // until a test writes it) and finds no key files there.
    void pointAtSshd(const SshdServer& sshd, SftpTransport& sftp, const QTemporaryDir& home)
    {
        ASSERT_TRUE(home.isValid());
        sftp.knownHostsPath = home.filePath(QStringLiteral("known_hosts"));
        sftp.keyFolder = home.filePath(QStringLiteral("no-keys"));
        connection.server = sshd.server();
        connection.folder = SshdServer::uploadFolder();
        connection.guest = false;
        connection.name = SshdServer::user();
        connection.password = SshdServer::password();
    }

    // Over SFTP to a started SFTP test server (sshd or proftpd's mod_sftp) as its user.
    void pointAtSftpServer(const SftpTestServer& sftpServer)
    {
        connection.server = sftpServer.server();
        connection.folder = SftpTestServer::uploadFolder();
        connection.guest = false;
        connection.name = SftpTestServer::user();
        connection.password = SftpTestServer::password();
    }

    void pointAtScripted(ScriptedFtpServer& scripted)
    {
        connection.server = scripted.host();
        connection.folder = QStringLiteral("incoming");
        connection.guest = true;
        // The dialogues these tests expect are those of runs that do not check stored copies
        // (setup.ini's "verify=0"); the checks' own dialogue is tested in run_check_test.cpp.
        connection.verify = false;
        // Short deadlines: a fault in the dialogue fails the test quickly instead of hanging.
        setDeadlines(std::chrono::seconds(5));
    }

    void setDeadlines(std::chrono::seconds deadline)
    {
        transport.Options.ReadTimeout = deadline;
        transport.Options.AcceptTimeout = deadline;
        transport.Options.WriteTimeout = deadline;
    }

    // A file in the files folder with `size` bytes of a repeatable pattern.
    QString makeFile(const QString& name, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        const QString path = filesDir.filePath(name);
        writeWholeFile(path, bytes);
        return path;
    }

    void enqueue(const QStringList& paths)
    {
        for (const QString& path : paths)
            queue.append(path);
    }

    void describe(int i, const QString& folder, const QString& remoteName, const QString& description)
    {
        queue.replaceTexts(i, queue.item(i).localPath, folder, remoteName, description);
    }

    // The settings the window would hand the run: the guest log-in in place, log.txt in the start
    // directory, the log so far.
    SendRun::Settings settings() const
    {
        SendRun::Settings s;
        s.connection = config::withGuestLogIn(connection);
        s.retry = retry;
        s.tempDir = tempDir;
        s.settingsPath = settingsPath();
        s.logPath = logPath();
        s.logSoFar = log;
        s.retryPause = retryPause;
        return s;
    }

    // Starts a run on its worker thread; the view's events and hooks of an earlier run are gone.
    void startRun()
    {
        view.clear();
        std::vector<UploadTransport*> transports{otherTransport ? otherTransport : &hooked};
        transports.insert(transports.end(), furtherTransports.begin(), furtherTransports.end());
        run = std::make_unique<BackgroundRun>(std::move(transports), queue, view, servers, settings());
        run->start();
    }

    // Spins this thread's event loop until the view hears the run end (or the deadline passes),
    // then disposes of the run as the window does. The log so far takes this run's lines.
    bool waitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(60))
    {
        const bool ended = QTest::qWaitFor([this] { return view.ended(); }, static_cast<int>(deadline.count()));
        if (!ended)
            return false;
        run.reset();
        log += view.logLines();
        return true;
    }

    // A whole run.
    void send()
    {
        startRun();
        ASSERT_TRUE(waitForEnd()) << "the run did not end; its log so far:\n"
                                  << view.logLines().join('\n').toStdString();
    }

    // The scripted server's commands of its last control connection, from its CWD on.
    static QStringList fromLastCwd(const ScriptedFtpServer& scripted)
    {
        const QStringList all = scripted.maskedCommands();
        return all.mid(all.lastIndexOf(QStringLiteral("CWD incoming")));
    }

    // This run's log lines between the log-in and the end of the connection (or of the log).
    QStringList itemLines() const
    {
        const QStringList lines = view.logLines();
        const qsizetype from = lines.indexOf(QStringLiteral("Ожидание команд.")) + 1;
        const qsizetype end = lines.lastIndexOf(QStringLiteral("Идёт отключение от сервера..."));
        const qsizetype to = end >= 0 ? end : lines.size();
        return to >= from ? lines.mid(from, to - from) : lines;
    }

    QString logPath() const { return QDir(startDir.path()).filePath(QStringLiteral("log.txt")); }
    QString settingsPath() const { return QDir(startDir.path()).filePath(QStringLiteral("setup.ini")); }

    QByteArray uploaded(const QString& name) const
    {
        return readWholeFile(QDir(server->uploadDir()).filePath(name));
    }

    // log.txt holds exactly the log's lines of every run so far, Windows-1251, CR LF after each.
    void expectLogFileMatchesLog() const
    {
        QByteArray expected;
        for (const QString& line : log)
            expected += cp1251::encode(line) + "\r\n";
        EXPECT_EQ(readWholeFile(logPath()), expected);
    }

    // How every run ends: the send button back and nothing the run could not handle.
    void expectEndedCleanly() const
    {
        EXPECT_EQ(view.stopButtonAtEnd(), std::optional<bool>(false));
        EXPECT_EQ(view.failure(), nullptr) << view.failureText().toStdString();
        EXPECT_EQ(view.count(RecordingRunView::Kind::Ended), 1);
    }

    QTemporaryDir startDir;
    QTemporaryDir filesDir;
    QTemporaryDir copiesDir;

    // What the window's fields and check box say.
    ConnectionSettings connection;
    bool retry = false;
    std::chrono::milliseconds retryPause{1000};
    QString tempDir;
    // The log list: every line of the runs so far.
    QStringList log;

    UploadQueue queue;
    ServerMemory servers;
    TIdFTP transport;
    HookedTransport hooked{transport};
    // Runs over this transport instead of the FTP one when set (an "sftp://" server).
    UploadTransport* otherTransport = nullptr;
    // The transports of further connections, for runs with connection.connections above 1.
    std::vector<UploadTransport*> furtherTransports;
    RecordingRunView view;
    std::unique_ptr<BackgroundRun> run;
    std::unique_ptr<RealFtpServer> server;
};

// The user's three answers to the trust question, for the run tables that ask it over a fake
// and over the real transports.
struct TrustAnswerCase {
    const char* name;
    friend void PrintTo(const TrustAnswerCase& c, std::ostream* os) { *os << c.name; }
    std::optional<int> answer; // the dialog's button; none: its cancel answer
    bool goesOn;
    bool remembered;
};

inline auto eachTrustAnswer()
{
    return ::testing::Values(TrustAnswerCase{"cancelled", std::nullopt, false, false},
                             TrustAnswerCase{"thisRun", 0, true, false}, TrustAnswerCase{"always", 1, true, true});
}
