// Send runs over each real transport against a real server: FTP (pyftpdlib; FTP over TLS with
// pyftpdlib's TLS handler where the case is about trusting the server) and SFTP (sshd and
// proftpd's mod_sftp). Each case is one table over them: upload, a refused folder, a stop
// around the connection attempt, a stop in the middle of a file and the resume in the next run,
// and the question about a server nothing vouches for. The run's own logic without a server is
// in run_logic_test.cpp.
#include "run/send_run_fixture.h"

#include "core/describe/description_file.h"
#include "core/settings/settings_file.h"
#include "platform/ftp/tls_context.h"
#include "support/sftp_test_server.h"
#include "support/test_certificates.h"
#include "support/tls_ftp_server.h"

#include <QFile>

#include <atomic>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

enum class Transport { Ftp, Sshd, ProftpdSftp };

const char* transportName(Transport t)
{
    switch (t) {
    case Transport::Ftp: return "ftp";
    case Transport::Sshd: return "sftpSshd";
    case Transport::ProftpdSftp: return "sftpProftpd";
    }
    return "?";
}

void PrintTo(Transport t, std::ostream* os) { *os << transportName(t); }

class RealTransportRun : public SendRunFixture {
protected:
    virtual Transport transportKind() const = 0;
    bool overSftp() const { return transportKind() != Transport::Ftp; }

    // Starts the transport's server and points the run at it. Over FTP, `tls` starts pyftpdlib
    // requiring TLS with a certificate of the test's own authority, which this process does not
    // trust. Over SFTP, known_hosts knows the server unless `knownHost` is false.
    void startTransport(bool tls = false, bool knownHost = true)
    {
        QString whyNot;
        if (!overSftp()) {
            if (tls) {
                ASSERT_TRUE(pki.isValid());
                certificate = authority.issue({QStringLiteral("IP:127.0.0.1")});
                tlsServer = TlsFtpServer::start(TlsFtpServer::Kind::Pyftpdlib, certificate.certificatePem,
                                                certificate.keyPem, &whyNot);
                if (!tlsServer)
                    GTEST_SKIP() << whyNot.toStdString();
                strangerFile = stranger.writeTo(pki.filePath(QStringLiteral("stranger.pem")));
                connection.server = QStringLiteral("ftpes://127.0.0.1:%1").arg(tlsServer->port());
                connection.folder = tlsServer->uploadFolder();
                uploadDir_ = tlsServer->uploadDir();
                trustKey_ = QStringLiteral("127.0.0.1:%1").arg(tlsServer->port());
                fingerprint_ = ftp::formatFingerprint(certificate.sha256);
            } else {
                RealFtpServer::Options options;
                options.refusedFolders = {QStringLiteral("refused")};
                server = RealFtpServer::startPyftpdlib(options, &whyNot);
                if (!server)
                    GTEST_SKIP() << whyNot.toStdString();
                pointAtServer();
                uploadDir_ = server->uploadDir();
                refusedFolder_ = QStringLiteral("/refused");
            }
            connection.guest = true;
            hookedReal = std::make_unique<HookedTransport>(transport);
        } else {
            sftpServer = SftpTestServer::start(
                transportKind() == Transport::Sshd ? SftpTestServer::Kind::Sshd : SftpTestServer::Kind::ProftpdSftp, &whyNot);
            if (!sftpServer)
                GTEST_SKIP() << whyNot.toStdString();
            ASSERT_TRUE(home.isValid());
            sftp.knownHostsPath = home.filePath(QStringLiteral("known_hosts"));
            sftp.keyFolder = home.filePath(QStringLiteral("no-keys"));
            if (knownHost)
                writeWholeFile(sftp.knownHostsPath, (sftpServer->knownHostsLine() + QLatin1Char('\n')).toUtf8());
            pointAtSftpServer(*sftpServer);
            uploadDir_ = sftpServer->uploadDir();
            refusedFolder_ = SftpTestServer::refusedFolder();
            trustKey_ = sftpServer->hostAndPort();
            fingerprint_ = sftpServer->fingerprint();
            hookedReal = std::make_unique<HookedTransport>(sftp);
        }
        otherTransport = hookedReal.get();
    }

    // The transport under the hooks.
    UploadTransport& inner() { return overSftp() ? static_cast<UploadTransport&>(sftp) : transport; }

    QString onServer(const QString& name) const { return QDir(uploadDir_).filePath(name); }
    QByteArray onServerBytes(const QString& name) const { return readWholeFile(onServer(name)); }

    // Asked on the window's thread while the worker waits: as a press of the stop button.
    void stopFromTheOwner()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run->requestStop(); },
                                  Qt::BlockingQueuedConnection);
    }

    QString uploadDir_;
    QString refusedFolder_;
    QString trustKey_;
    QString fingerprint_;

    QTemporaryDir home;
    SftpTransport sftp;
    std::unique_ptr<SftpTestServer> sftpServer;
    QTemporaryDir pki;
    TestAuthority authority;
    TestAuthority stranger{QStringLiteral("Someone Else's Authority")};
    TestCertificate certificate;
    QString strangerFile;
    std::unique_ptr<TlsFtpServer> tlsServer;
    std::unique_ptr<HookedTransport> hookedReal;
};

const auto kEveryTransport = ::testing::Values(Transport::Ftp, Transport::Sshd, Transport::ProftpdSftp);

// A table over the transports alone.
class RunOverEachTransport : public RealTransportRun, public ::testing::WithParamInterface<Transport> {
protected:
    Transport transportKind() const override { return GetParam(); }
};

std::string transportTestName(const ::testing::TestParamInfo<Transport>& info) { return transportName(info.param); }

// A table of cases over the transports: the parameter is (transport, case).
template <class Case>
class RunCaseOverEachTransport : public RealTransportRun,
                                 public ::testing::WithParamInterface<std::tuple<Transport, Case>> {
protected:
    Transport transportKind() const override { return std::get<0>(this->GetParam()); }
    const Case& testCase() const { return std::get<1>(this->GetParam()); }
};

struct CaseTestName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return std::string(transportName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    }
};

// --- upload -------------------------------------------------------------------------------------

TEST_P(RunOverEachTransport, StoresEveryFileWithItsDescriptionMarksItAndLogsTheRun)
{
    startTransport();
    const QString first = makeFile(QStringLiteral("first.bin"), 3 * kMiB + 5);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    enqueue({first, second});
    describe(0, QStringLiteral("Отчёты"), QStringLiteral("report.bin"), QStringLiteral("Квартальный отчёт"));

    send();

    EXPECT_EQ(onServerBytes(QStringLiteral("report.bin")), readWholeFile(first));
    EXPECT_EQ(onServerBytes(QStringLiteral("report.bin.txt")),
              describe::descriptionFileBytes(QStringLiteral("Отчёты"), QStringLiteral("Квартальный отчёт")));
    EXPECT_EQ(onServerBytes(QStringLiteral("second.bin")), readWholeFile(second));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    const QStringList lines = view.logLines();
    for (const char* expected :
         {"Соединение установлено.", "Ожидание команд.", "Начата передача файла...", "Передача файла first.bin завершена успешно!",
          "Передача описания завершена", "Передача файла second.bin завершена успешно!", "Идёт отключение от сервера...",
          "Отключение завершено."})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << '\n' << lines.join('\n').toStdString();
    EXPECT_EQ(view.events().back().tally.sent, 2);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

// --- a refused folder ---------------------------------------------------------------------------

// A folder the account may not write to. FTP refuses the change into it (CWD) and the attempt
// ends before any store. SFTP has no "current folder" on the server: the change only checks the
// folder exists, so each store into it is refused instead, logged, and the run goes on to its
// end with the file not sent.
TEST_P(RunOverEachTransport, ARefusedFolderStoresNothingAndTheFileStaysUnsent)
{
    startTransport();
    connection.folder = refusedFolder_;
    const QString file = makeFile(QStringLiteral("a.bin"), 1000);
    enqueue({file});

    send();

    const QStringList lines = view.logLines();
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(lines.contains(QStringLiteral("Передача файла a.bin завершена успешно!")));
    EXPECT_EQ(view.events().back().tally.sent, 0);
    if (overSftp()) {
        EXPECT_TRUE(lines.contains(QStringLiteral("Недостаточно прав для совершения действия")))
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Не удалось передать файл %1").arg(file)));
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    } else {
        EXPECT_FALSE(lines.contains(QStringLiteral("Начата передача файла..."))) << lines.join('\n').toStdString();
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

// --- a stop around the connection attempt ---------------------------------------------------------

// A stop belongs to the run it was asked for in. One asked for after an earlier run's last
// operation (the transport still holds it) leaves the next run alone; one asked for just before
// a connection attempt, after the run last looked, ends that attempt before it logs in, and over
// SFTP before the host key is even looked at: known_hosts is empty and no question comes.
struct StopAroundConnectCase {
    const char* name;
    friend void PrintTo(const StopAroundConnectCase& c, std::ostream* os) { *os << c.name; }
    bool staleFromEarlierRun; // else: asked for just before the attempt
};

class RunStopAroundConnect : public RunCaseOverEachTransport<StopAroundConnectCase> {};

TEST_P(RunStopAroundConnect, EndsOnlyTheAttemptItWasAskedFor)
{
    const StopAroundConnectCase& c = testCase();
    startTransport(false, /*knownHost=*/false);
    view.answer = 0; // "Доверять в этот раз", where a question comes
    const QString file = makeFile(QStringLiteral("a.bin"), 70000);
    enqueue({file});
    if (c.staleFromEarlierRun)
        inner().requestStop();
    else
        // Pressed on the window's thread while the worker waits right before the attempt.
        hookedReal->beforeEachConnect([this] { stopFromTheOwner(); });

    send();

    const QStringList lines = view.logLines();
    if (c.staleFromEarlierRun) {
        EXPECT_EQ(onServerBytes(QStringLiteral("a.bin")), readWholeFile(file));
        EXPECT_TRUE(queue.item(0).sent);
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    } else {
        EXPECT_FALSE(QFile::exists(onServer(QStringLiteral("a.bin"))));
        EXPECT_FALSE(queue.item(0).sent);
        EXPECT_TRUE(view.questions().isEmpty());
        EXPECT_FALSE(lines.contains(QStringLiteral("Ожидание команд."))) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Connection Closed Gracefully."))) << lines.join('\n').toStdString();
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, RunStopAroundConnect,
                         ::testing::Combine(kEveryTransport,
                                            ::testing::Values(StopAroundConnectCase{"staleFromEarlierRun", true},
                                                              StopAroundConnectCase{"justBeforeTheAttempt", false})),
                         CaseTestName());

// --- a stop in the middle of a file, and the resume ---------------------------------------------

// The stop button half-way through a file, once the server's copy holds something: the store
// ends there and no later file is tried. The next run asks the server's size, goes on from it
// once, and the file arrives byte for byte.
TEST_P(RunOverEachTransport, AStopMidFileThenTheNextRunGoesOnFromTheServersCopy)
{
    startTransport();
    constexpr qint64 kSize = 16 * kMiB;
    const QString path = makeFile(QStringLiteral("big.bin"), kSize);
    const QString next = makeFile(QStringLiteral("next.bin"), 10);
    const QByteArray content = readWholeFile(path);
    enqueue({path, next});
    std::atomic<bool> stopped{false};
    hookedReal->atFirstProgress(kSize / 2, [&] {
        stopped = true;
        waitForFileSize(onServer(QStringLiteral("big.bin")), kMiB);
        run->requestStop();
    });

    send();

    ASSERT_TRUE(stopped.load());
    const QStringList lines = view.logLines();
    ASSERT_FALSE(queue.item(0).sent);
    EXPECT_TRUE(lines.contains(QStringLiteral("Connection Closed Gracefully."))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Не удалось передать файл %1").arg(path)));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("next.bin")));
    EXPECT_FALSE(QFile::exists(onServer(QStringLiteral("next.bin"))));
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    expectEndedCleanly();
    const std::optional<qint64> closedAt = sizeOnceClosed(onServer(QStringLiteral("big.bin")));
    ASSERT_TRUE(closedAt) << "the server still holds its copy open 30 s after the run ended";
    ASSERT_GT(*closedAt, 0);
    ASSERT_LT(*closedAt, kSize);

    send();

    const QStringList again = view.logLines();
    EXPECT_EQ(again.filter(QStringLiteral("Resuming transfer at ")),
              QStringList{QStringLiteral("Resuming transfer at %1 bytes").arg(*closedAt)})
        << again.join('\n').toStdString();
    EXPECT_EQ(onServerBytes(QStringLiteral("big.bin")), content);
    EXPECT_EQ(onServerBytes(QStringLiteral("next.bin")), readWholeFile(next));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

// --- trusting a server nothing vouches for ------------------------------------------------------

// Over FTP with TLS a certificate of an authority nobody trusts; over SFTP a host key that
// known_hosts does not list. The user's answer decides: cancelled, the run ends before the
// log-in, whatever the retry box says; trusted for this run, the file goes and the next run
// asks again; trusted always, setup.ini remembers the server and the next run does not ask.
class RunTrustQuestion : public RunCaseOverEachTransport<TrustAnswerCase> {};

TEST_P(RunTrustQuestion, TheAnswerDecidesForTheRunOrForGood)
{
    const TrustAnswerCase& c = testCase();
    startTransport(/*tls=*/true, /*knownHost=*/false);
    std::optional<ScopedTrustedAuthorities> trustOnlyAStranger;
    if (!overSftp())
        trustOnlyAStranger.emplace(strangerFile);
    view.answer = c.answer;
    retry = true;
    retryPause = std::chrono::milliseconds(10);
    const QString file = makeFile(QStringLiteral("a.bin"), 1000);
    enqueue({file});

    send();

    ASSERT_EQ(view.questions().size(), 1);
    EXPECT_TRUE(view.questions().first().heading.contains(trustKey_)) << view.questions().first().heading.toStdString();
    EXPECT_TRUE(view.questions().first().details.contains(fingerprint_)) << view.questions().first().details.toStdString();
    EXPECT_EQ(queue.item(0).sent, c.goesOn);
    EXPECT_EQ(config::trustedServers(settingsPath()).value(trustKey_), c.remembered ? fingerprint_ : QString());
    const QStringList lines = view.logLines();
    EXPECT_EQ(lines.count(QStringLiteral("Соединение установлено.")), 1) << "no further attempt";
    if (c.goesOn) {
        EXPECT_EQ(onServerBytes(QStringLiteral("a.bin")), readWholeFile(file));
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    } else {
        EXPECT_FALSE(QFile::exists(onServer(QStringLiteral("a.bin"))));
        EXPECT_TRUE(lines.last().endsWith(fingerprint_ + QLatin1Char('.'))) << lines.join('\n').toStdString();
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    if (overSftp() && !c.goesOn) {
        EXPECT_FALSE(sftpServer->sawLogInAttempt()) << "the account went out to a refused server";
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();

    // The next run asks again unless the answer was remembered.
    queue.setSent(0, false);
    view.answer = 0;
    send();
    EXPECT_EQ(view.questions().size(), c.remembered ? 0 : 1);
    EXPECT_TRUE(queue.item(0).sent);
}

INSTANTIATE_TEST_SUITE_P(Table, RunTrustQuestion,
                         ::testing::Combine(kEveryTransport,
                                            eachTrustAnswer()),
                         CaseTestName());

INSTANTIATE_TEST_SUITE_P(Transports, RunOverEachTransport, kEveryTransport, transportTestName);

} // namespace
