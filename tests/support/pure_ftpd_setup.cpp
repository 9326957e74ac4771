#include "support/pure_ftpd_setup.h"

#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr const char* kGuestPasswordHash =
    "$6$tervasktest$1bBN481AJk.8BGNeJvko.1wRt5EKVZOCjU4LPHqp4F0HGk4DAWM9P216l8KSaYPl6NF5Oe2Cxnkm1yaI.sXpK.";

} // namespace

std::optional<std::vector<std::string>> pureFtpdCommand(const UnpackedServerSetup& setup, QString* whyNot)
{
    const std::optional<QString> binary =
        server_process::unpackedServerFile(QStringLiteral("usr/sbin/pure-ftpd"), QStringLiteral("pure-ftpd"), whyNot);
    if (!binary)
        return std::nullopt;
    const std::optional<QString> passwordTool =
        server_process::unpackedServerFile(QStringLiteral("usr/bin/pure-pw"), QStringLiteral("pure-ftpd"), whyNot);
    if (!passwordTool)
        return std::nullopt;
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("pure-ftpd's sessions need root (it chroots and changes user); uid is %1").arg(::geteuid());
        return std::nullopt;
    }
    if (!setup.activeMode) {
        // Its NAT mode (-N) refuses passive mode instead.
        *whyNot = QStringLiteral("pure-ftpd has no option that refuses PORT");
        return std::nullopt;
    }
    if (setup.anyPortAddress) {
        *whyNot = QStringLiteral("pure-ftpd has no option that lets PORT name another address than the client's");
        return std::nullopt;
    }
    const passwd* ftpUser = ::getpwnam("ftp");
    if (!ftpUser) {
        *whyNot = QStringLiteral("the system has no \"ftp\" user for pure-ftpd's guest");
        return std::nullopt;
    }

    server_process::prepareGuestFolders(setup.rootDir, setup.refusedFolders, *ftpUser);

    // The guest's entry is written here with a SHA-512 crypt hash of "Guestpass" (made once with
    // `openssl passwd -6`): pure-pw would hash with Argon2, which costs seconds at every log-in.
    // pure-ftpd wants a database even without the guest: it then holds only an unused account.
    const QString passwords = setup.workDir + QStringLiteral("/pureftpd.passwd");
    const QString database = setup.workDir + QStringLiteral("/pureftpd.pdb");
    const QString entry = QStringLiteral("%1:%2:%3:%4::%5/./::::::::::::\n")
                              .arg(setup.guest ? QStringLiteral("Anonymous") : QStringLiteral("unused-account"),
                                   QLatin1String(kGuestPasswordHash))
                              .arg(ftpUser->pw_uid)
                              .arg(ftpUser->pw_gid)
                              .arg(setup.rootDir);
    writeWholeFile(passwords, entry.toUtf8());
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(*passwordTool, {QStringLiteral("mkdb"), database, QStringLiteral("-f"), passwords});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error("pure-pw could not make the password database: " + tool.readAll().toStdString());

    std::vector<std::string> argv = {
        binary->toStdString(),
        "-S", QStringLiteral("%1,%2").arg(setup.listenAddress).arg(setup.port).toStdString(),
        "-l", ("puredb:" + database).toStdString(),
        "-E",                  // no anonymous log-ins: the guest is the virtual user above
        "-A",                  // everybody chrooted
        "-H",                  // no reverse look-ups
        "-f", "none",          // no syslog
        "-u", "1",             // the "ftp" user's uid may be low
        "-c", "100",
        // Connections from one address at once.
        "-C", std::to_string(setup.maxConnectionsPerClient > 0 ? setup.maxConnectionsPerClient : 100),
        "-g", (setup.workDir + QStringLiteral("/pure-ftpd.pid")).toStdString(),
    };
    if (!setup.certificateFile.isEmpty())
        argv.insert(argv.end(), {"-Y", "2", "-2", (setup.certificateFile + QLatin1Char(',') + setup.keyFile).toStdString()});
    return argv;
}
