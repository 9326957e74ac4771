// Send runs over "ftpes://" against vsftpd requiring TLS (ssl_enable, forced TLS log-ins and
// data, session reuse): the same success lines, sent marks and log as over plain FTP, with the
// TLS steps in English between them; a certificate nobody vouches for ends the attempt with
// its reason in the log and nothing sent.
#include "run/send_run_fixture.h"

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
    EXPECT_EQ(tlsServer->commands(QStringLiteral("USER")), QStringList{"AUTH TLS"});
    EXPECT_FALSE(QFile::exists(QDir(tlsServer->uploadDir()).filePath(QStringLiteral("a.bin"))));
}

} // namespace
