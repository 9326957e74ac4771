// Stored copies checked on real servers, as a table over every one: proftpd (with mod_digest)
// tells a checksum, vsftpd, pyftpdlib and pure-ftpd their sizes, sshd a file's size over SFTP.
// A normal run checks without a word more in the log; a copy damaged on the server's side
// between the store and the check is caught.
#include "run/send_run_fixture.h"

#include "platform/sftp/sftp_transport.h"
#include "support/sshd_server.h"

#include <QCryptographicHash>
#include <QFile>

#include <unistd.h>

namespace {

// One real server: an FTP server of the given kind, or sshd (none).
struct RealServerCase {
    const char* name;
    std::optional<RealFtpServer::Kind> ftp;
    bool tellsChecksum; // the copy is checked by its SHA-256
};

void PrintTo(const RealServerCase& c, std::ostream* out) { *out << c.name; }

class RealServerChecks : public SendRunFixture, public ::testing::WithParamInterface<RealServerCase> {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        connection.verify = true;
        QString whyNot;
        if (GetParam().ftp) {
            server = RealFtpServer::start(*GetParam().ftp, {}, &whyNot);
            if (!server)
                GTEST_SKIP() << whyNot.toStdString();
            pointAtServer();
            setDeadlines(std::chrono::seconds(20));
            return;
        }
        sshd = SshdServer::start({}, &whyNot);
        if (!sshd)
            GTEST_SKIP() << whyNot.toStdString();
        pointAtSshd(*sshd, sftp, home);
        otherTransport = &sftpHooked;
        view.answer = 1; // the host key trusted
    }

    HookedTransport& hookedInUse() { return otherTransport ? sftpHooked : hooked; }
    QString uploadPath(const QString& name) const
    {
        return QDir(server ? server->uploadDir() : sshd->uploadDir()).filePath(name);
    }


    QTemporaryDir home;
    SftpTransport sftp;
    HookedTransport sftpHooked{sftp};
    std::unique_ptr<SshdServer> sshd;
};

TEST_P(RealServerChecks, ANormalRunChecksWithoutAWordMore)
{
    const QString file = makeFile(QStringLiteral("whole.bin"), 3 * 1024 * 1024 + 5);
    enqueue({file});

    send();

    EXPECT_EQ(readWholeFile(uploadPath(QStringLiteral("whole.bin"))), readWholeFile(file));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(itemLines(), (QStringList{"Начата передача файла...", "Передача файла whole.bin завершена успешно!"}));
    // Checked by checksum where the server tells one, by size elsewhere.
    EXPECT_EQ(servers.checksBySize(connection.server, config::withGuestLogIn(connection).name), !GetParam().tellsChecksum);
    if (GetParam().tellsChecksum) {
        const QByteArray sha256 = QCryptographicHash::hash(readWholeFile(file), QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(transport.lastChecksum(), (FileChecksum{QStringLiteral("SHA-256"), QString::fromLatin1(sha256)}));
    }
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectEndedCleanly();
}

TEST_P(RealServerChecks, ACopyDamagedOnTheServerIsCaught)
{
    const QString file = makeFile(QStringLiteral("damaged.bin"), 1024 * 1024 + 3);
    enqueue({file});
    constexpr qint64 kKept = 1000;
    // Between the server's confirmation and the check: the copy loses its tail.
    hookedInUse().afterEachStore([this](const QString& remoteName) {
        ASSERT_EQ(::truncate(QFile::encodeName(uploadPath(remoteName)).constData(), kKept), 0);
    });

    send();

    EXPECT_FALSE(queue.item(0).sent);
    const QByteArray local = readWholeFile(file);
    QString differs = QStringLiteral("The file on the server has 1000 bytes instead of 1048579.");
    if (GetParam().tellsChecksum) {
        const auto sha256 = [](const QByteArray& bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        differs = QStringLiteral("The file on the server differs from the local file (SHA-256 %1 instead of %2).")
                      .arg(sha256(local.left(kKept)), sha256(local));
    }
    EXPECT_EQ(itemLines(), (QStringList{"Начата передача файла...", differs,
                                        QStringLiteral("Не удалось передать файл %1").arg(file)}));
    EXPECT_EQ(servers.brokenStoreFor(StoreTarget{connection.server, config::withGuestLogIn(connection).name,
                                                 connection.folder, QStringLiteral("damaged.bin"), file}),
              std::nullopt);
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RealServerChecks,
    ::testing::Values(RealServerCase{"vsftpd", RealFtpServer::Kind::Vsftpd, false},
                      RealServerCase{"pyftpdlib", RealFtpServer::Kind::Pyftpdlib, false},
                      RealServerCase{"proftpd", RealFtpServer::Kind::Proftpd, true},
                      RealServerCase{"pure_ftpd", RealFtpServer::Kind::PureFtpd, false},
                      RealServerCase{"sshd", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
