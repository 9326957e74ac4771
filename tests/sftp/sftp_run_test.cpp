// Send runs over SFTP against a real sshd: the same log lines, marks and description files as
// over FTP, and the user asked about a host key that nothing knows yet.
#include "run/send_run_fixture.h"

#include "core/settings/settings_file.h"
#include "platform/sftp/sftp_transport.h"
#include "support/sshd_server.h"

#include <QFile>

namespace {

class SftpSendRunTest : public SendRunFixture {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        QString whyNot;
        sshd = SshdServer::start({}, &whyNot);
        if (!sshd)
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(home.isValid());
        sftp.knownHostsPath = home.filePath(QStringLiteral("known_hosts"));
        sftp.keyFolder = home.filePath(QStringLiteral("no-keys"));
        otherTransport = &sftp;
        connection.server = sshd->server();
        connection.folder = SshdServer::uploadFolder();
        connection.guest = false;
        connection.name = SshdServer::user();
        connection.password = SshdServer::password();
    }

    QByteArray uploadedOverSftp(const QString& name) const
    {
        return readWholeFile(QDir(sshd->uploadDir()).filePath(name));
    }

    QTemporaryDir home;
    SftpTransport sftp;
    std::unique_ptr<SshdServer> sshd;
};

TEST_F(SftpSendRunTest, AnUnknownHostKeyTrustedAlwaysThenTheRunGoesAsOverFtp)
{
    view.answer = 1;   // "Доверять всегда"
    const QString file = makeFile(QStringLiteral("report.bin"), 3 * 1024 * 1024 + 5);
    enqueue({file});
    queue.replaceTexts(0, file, QStringLiteral("Отчёты"), QStringLiteral("report.bin"), QStringLiteral("Квартальный отчёт"));

    send();

    ASSERT_EQ(view.questions().size(), 1);
    EXPECT_TRUE(view.questions().first().heading.contains(sshd->hostAndPort()));
    EXPECT_TRUE(view.questions().first().details.contains(sshd->fingerprint()));
    EXPECT_EQ(config::trustedServers(settingsPath()).value(sshd->hostAndPort()), sshd->fingerprint());
    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report.bin")), readWholeFile(file));
    EXPECT_FALSE(uploadedOverSftp(QStringLiteral("report.bin.txt")).isEmpty());
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    const QStringList lines = view.logLines();
    for (const char* expected : {"Соединение установлено.", "Ожидание команд.", "Начата передача файла...",
                                 "Передача файла report.bin завершена успешно!", "Передача описания завершена",
                                 "Идёт отключение от сервера...", "Отключение завершено."})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
    expectLogFileMatchesLog();
    expectEndedCleanly();

    // The next run trusts the remembered key without asking.
    queue.setSent(0, false);
    send();
    EXPECT_EQ(view.questions().size(), 0);
    EXPECT_TRUE(queue.item(0).sent);
}

TEST_F(SftpSendRunTest, AHostKeyRefusedEndsTheRunBeforeTheLogInEvenWithRetry)
{
    retry = true;
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_EQ(view.logLines().last(),
              QStringLiteral("The server's SSH host key was rejected: it is not known for this server. Its fingerprint is %1.")
                  .arg(sshd->fingerprint()));
    EXPECT_EQ(view.logLines().count(QStringLiteral("Соединение установлено.")), 1) << "no further attempt";
    EXPECT_FALSE(QFile::exists(QDir(sshd->uploadDir()).filePath(QStringLiteral("a.bin"))));
}

// A stop left from an earlier run (the transport still holds it) leaves the next run alone; one
// asked for just before the connection attempt, after the run last looked, ends the attempt
// before it logs in.
struct SftpStopCase {
    const char* name;
    friend void PrintTo(const SftpStopCase& c, std::ostream* os) { *os << c.name; }
    bool staleFromEarlierRun; // else: asked for just before the attempt
};

class SftpRunStopAroundConnect : public SftpSendRunTest, public ::testing::WithParamInterface<SftpStopCase> {
protected:
    HookedTransport hookedSftp{sftp};
};

TEST_P(SftpRunStopAroundConnect, EndsOnlyTheAttemptItWasAskedFor)
{
    const SftpStopCase& c = GetParam();
    otherTransport = &hookedSftp;
    view.answer = 0; // "Доверять в этот раз"
    const QString file = makeFile(QStringLiteral("a.bin"), 70000);
    enqueue({file});
    if (c.staleFromEarlierRun)
        sftp.requestStop();
    else
        hookedSftp.beforeEachConnect([this] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run->requestStop(); },
                                      Qt::BlockingQueuedConnection);
        });

    send();

    const QStringList lines = view.logLines();
    if (c.staleFromEarlierRun) {
        EXPECT_EQ(uploadedOverSftp(QStringLiteral("a.bin")), readWholeFile(file));
        EXPECT_TRUE(queue.item(0).sent);
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    } else {
        EXPECT_FALSE(QFile::exists(QDir(sshd->uploadDir()).filePath(QStringLiteral("a.bin"))));
        EXPECT_FALSE(queue.item(0).sent);
        EXPECT_TRUE(view.questions().isEmpty());
        EXPECT_FALSE(lines.contains(QStringLiteral("Ожидание команд."))) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Connection Closed Gracefully."))) << lines.join('\n').toStdString();
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, SftpRunStopAroundConnect,
                         ::testing::Values(SftpStopCase{"staleFromEarlierRun", true},
                                           SftpStopCase{"justBeforeTheAttempt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
