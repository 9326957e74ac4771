// Send runs over "ftpes://" against vsftpd requiring TLS (ssl_enable, forced TLS log-ins and
// data, session reuse): the same success lines, sent marks and log as over plain FTP, with the
// TLS steps in English between them; a certificate nobody vouches for ends the attempt with
// its reason in the log and nothing sent.
#include "run/send_run_fixture.h"

#include "core/settings/settings_file.h"
#include "platform/ftp/tls_context.h"
#include "support/test_certificates.h"
#include "support/tls_ftp_server.h"

#include <QFile>

namespace {

class TlsSendRunTest : public SendRunFixture {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        ASSERT_TRUE(pki.isValid());
        certificate = authority.issue({QStringLiteral("IP:127.0.0.1")});
        QString whyNot;
        tlsServer = TlsFtpServer::start(TlsFtpServer::Kind::Vsftpd, certificate.certificatePem, certificate.keyPem, &whyNot);
        if (!tlsServer)
            GTEST_SKIP() << whyNot.toStdString();
        trustedFile = authority.writeTo(pki.filePath(QStringLiteral("trusted.pem")));
        connection.server = QStringLiteral("ftpes://127.0.0.1:%1").arg(tlsServer->port());
        connection.folder = tlsServer->uploadFolder();
        connection.guest = true;
    }

    QByteArray uploadedOverTls(const QString& name) const
    {
        return readWholeFile(QDir(tlsServer->uploadDir()).filePath(name));
    }

    QTemporaryDir pki;
    TestAuthority authority;
    TestCertificate certificate;
    QString trustedFile;
    std::unique_ptr<TlsFtpServer> tlsServer;
};

TEST_F(TlsSendRunTest, RunOverTlsStoresEveryFileMarksItAndLogsTheRun)
{
    ScopedTrustedAuthorities trust(trustedFile);
    const QString big = makeFile(QStringLiteral("big.bin"), 2 * 1024 * 1024 + 3);
    const QString empty = makeFile(QStringLiteral("empty.bin"), 0);
    enqueue({big, empty});

    send();

    EXPECT_EQ(uploadedOverTls(QStringLiteral("big.bin")), readWholeFile(big));
    EXPECT_EQ(uploadedOverTls(QStringLiteral("empty.bin")), QByteArray());
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    const QStringList expectedLog = {
        QStringLiteral("Connecting to 127.0.0.1."),
        QStringLiteral("Соединение установлено."),
        QStringLiteral("Negotiating TLS."),
        QStringLiteral("TLS established (TLSv1.3)."),
        QStringLiteral("Ожидание команд."),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла big.bin завершена успешно!"),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла empty.bin завершена успешно!"),
        QStringLiteral("Идёт отключение от сервера..."),
        QStringLiteral("Отключение завершено."),
    };
    EXPECT_EQ(view.logLines(), expectedLog);
    expectLogFileMatchesLog();
    expectEndedCleanly();
    const QStringList commands = tlsServer->commands(QStringLiteral("STOR empty.bin"));
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.first(), QStringLiteral("AUTH TLS"));
}

TEST_F(TlsSendRunTest, UntrustedCertificateEndsTheAttemptWithItsReason)
{
    // The system's authorities (or none) do not know the test's authority.
    TestAuthority stranger(QStringLiteral("Someone Else's Authority"));
    ScopedTrustedAuthorities trust(stranger.writeTo(pki.filePath(QStringLiteral("stranger.pem"))));
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    const QStringList expectedLog = {
        QStringLiteral("Connecting to 127.0.0.1."),
        QStringLiteral("Соединение установлено."),
        QStringLiteral("Negotiating TLS."),
        QStringLiteral("Идёт отключение от сервера..."),
        QStringLiteral("Отключение завершено."),
        QStringLiteral("The server's TLS certificate was rejected: it is not issued by a trusted authority "
                       "(unable to get local issuer certificate). Its SHA-256 fingerprint is %1.")
            .arg(ftp::formatFingerprint(certificate.sha256)),
    };
    EXPECT_EQ(view.logLines(), expectedLog);
    expectLogFileMatchesLog();
    expectEndedCleanly();
    // The user was asked and cancelled (the recording view's default answer).
    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_EQ(tlsServer->commands(QStringLiteral("USER")), QStringList{"AUTH TLS"});
    EXPECT_FALSE(QFile::exists(QDir(tlsServer->uploadDir()).filePath(QStringLiteral("a.bin"))));
}

// A certificate that fails the usual checks: the user is asked unless a setting already trusts
// it or trusts another certificate for this server; the answer decides, and "trust always"
// remembers the server in setup.ini's section "trust".
struct TrustCase {
    const char* name;
    enum Setting { Nothing, RememberedSame, RememberedOther, PinnedOther } setting;
    std::optional<int> answer;   // to the question; none: no question may come
    bool sent;
    bool rememberedAfter;        // setup.ini trusts the certificate after the run
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TlsTrustTest : public TlsSendRunTest, public testing::WithParamInterface<TrustCase> {};

TEST_P(TlsTrustTest, TheAnswerOrTheSettingDecides)
{
    const TrustCase& c = GetParam();
    TestAuthority stranger(QStringLiteral("Someone Else's Authority"));
    ScopedTrustedAuthorities trust(stranger.writeTo(pki.filePath(QStringLiteral("stranger.pem"))));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(tlsServer->port());
    const QString fingerprint = ftp::formatFingerprint(certificate.sha256);
    const QString other = ftp::formatFingerprint(QByteArray(32, '\x5a'));
    if (c.setting == TrustCase::RememberedSame || c.setting == TrustCase::RememberedOther)
        config::rememberTrustedServer(settingsPath(), server, c.setting == TrustCase::RememberedSame ? fingerprint : other);
    if (c.setting == TrustCase::PinnedOther)
        connection.fingerprint = other;
    view.answer = c.answer;
    // A refused server ends the run even when failed connections are to be retried.
    retry = true;
    const QString file = makeFile(QStringLiteral("a.bin"), 1000);
    enqueue({file});

    send();

    ASSERT_EQ(view.questions().size(), c.answer ? 1 : 0);
    if (c.answer) {
        const RunQuestion& asked = view.questions().first();
        EXPECT_TRUE(asked.heading.contains(server)) << asked.heading.toStdString();
        EXPECT_TRUE(asked.details.contains(fingerprint)) << asked.details.toStdString();
        // The certificate's facts reach the question, which words them in Russian; the log line
        // below keeps its English.
        EXPECT_TRUE(asked.details.contains(
            QStringLiteral("\nПричина: издатель сертификата неизвестен: это не доверенный центр сертификации\n")))
            << asked.details.toStdString();
        EXPECT_TRUE(asked.details.contains(QStringLiteral("\nКем выдан: CN=Tervask Test Authority")))
            << asked.details.toStdString();
        EXPECT_TRUE(asked.details.contains(QStringLiteral("\nДействителен с "))) << asked.details.toStdString();
        for (const char* english : {"Subject", "Issuer", "Valid from", "trusted authority"})
            EXPECT_FALSE(asked.details.contains(QLatin1String(english))) << english;
        EXPECT_EQ(asked.answers,
                  (QStringList{QStringLiteral("Доверять в этот раз"), QStringLiteral("Доверять всегда"), QStringLiteral("Отмена")}));
    }
    EXPECT_EQ(queue.item(0).sent, c.sent);
    if (c.sent)
        EXPECT_EQ(uploadedOverTls(QStringLiteral("a.bin")), readWholeFile(file));
    else
        EXPECT_FALSE(QFile::exists(QDir(tlsServer->uploadDir()).filePath(QStringLiteral("a.bin"))));
    EXPECT_EQ(view.logLines().count(QStringLiteral("Connecting to 127.0.0.1.")), 1) << "no further attempt";
    if (c.sent) {
        EXPECT_TRUE(view.logLines().contains(
            QStringLiteral("TLS established (TLSv1.3, certificate trusted by its SHA-256 fingerprint).")));
    } else {
        EXPECT_EQ(view.logLines().last().left(43), QStringLiteral("The server's TLS certificate was rejected: "));
        EXPECT_TRUE(view.logLines().last().endsWith(QStringLiteral("Its SHA-256 fingerprint is %1.").arg(fingerprint)));
    }
    EXPECT_EQ(config::trustedServers(settingsPath()).value(server) == fingerprint, c.rememberedAfter);
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsTrustTest,
    testing::Values(TrustCase{"TrustedForThisRun", TrustCase::Nothing, 0, true, false},
                    TrustCase{"TrustedAndRemembered", TrustCase::Nothing, 1, true, true},
                    TrustCase{"Cancelled", TrustCase::Nothing, 2, false, false},
                    TrustCase{"RememberedCertificate", TrustCase::RememberedSame, std::nullopt, true, true},
                    TrustCase{"RememberedOtherCertificate", TrustCase::RememberedOther, std::nullopt, false, false},
                    TrustCase{"PinnedOtherCertificate", TrustCase::PinnedOther, std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Trusted once in a run, the server is not asked about again when the run connects anew.
TEST_F(TlsSendRunTest, TrustedForThisRunHoldsForTheRunsLaterConnections)
{
    TestAuthority stranger(QStringLiteral("Someone Else's Authority"));
    ScopedTrustedAuthorities trust(stranger.writeTo(pki.filePath(QStringLiteral("stranger.pem"))));
    view.answer = 0;
    retry = true;
    retryPause = std::chrono::milliseconds(10);
    // The first attempt logs in with a wrong password, so the run connects a second time.
    connection.guest = false;
    connection.name = QStringLiteral("nobody-here");
    connection.password = QStringLiteral("wrong");
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});
    startRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.logLines().count(QStringLiteral("Connecting to 127.0.0.1.")) >= 3; }, 30000));
    run->requestStop();
    ASSERT_TRUE(waitForEnd());

    EXPECT_EQ(view.questions().size(), 1);
}

} // namespace
