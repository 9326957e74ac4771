/*
 * Turns the test's server options into a proftpd configuration file and the command line that runs
 * it. The checks come first, and the folders are touched only once they have passed. The
 * configuration then grows from a common base by optional sections for limits, the guest and TLS,
 * and is written in one go. The log path functions name files that this configuration makes
 * proftpd write, so the two must change together.
 */
#include "support/proftpd_setup.h"

#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

QString proftpdCommandLog(const QString& workDir)
{
    return workDir + QStringLiteral("/commands.log");
}

// The TLSLog line stands only in the TLS section, so a server without a certificate is not told to
// write this file.
QString proftpdTlsLog(const QString& workDir)
{
    return workDir + QStringLiteral("/tls.log");
}

QString proftpdSystemLog(const QString& workDir)
{
    return workDir + QStringLiteral("/proftpd.log");
}

std::optional<std::vector<std::string>> proftpdCommand(const UnpackedServerSetup& setup, QString* whyNot)
{
    const std::optional<QString> binary =
        server_process::unpackedServerFile(QStringLiteral("usr/sbin/proftpd"), QStringLiteral("proftpd-core"), whyNot);
    if (!binary)
        return std::nullopt;
    // A certificate file is what switches TLS on. Without one the server speaks plain FTP and the
    // TLS module is not required.
    const bool tls = !setup.certificateFile.isEmpty();
    if (tls && !server_process::unpackedServerFile(QStringLiteral("usr/lib/proftpd/mod_tls.so"),
                                                    QStringLiteral("proftpd-mod-crypto"), whyNot))
        return std::nullopt;
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("proftpd's guest sessions need root (it chroots and changes user); uid is %1").arg(::geteuid());
        return std::nullopt;
    }
    // The server's own identity between sessions: "nobody" and its primary group, whatever the
    // system calls that group ("nogroup" on Debian, "nobody" elsewhere). Looked up first:
    // getpwnam() and getgrgid() answer in buffers that the next call overwrites.
    const passwd* nobody = ::getpwnam("nobody");
    // Not evaluated without a "nobody" user, so the one test below covers a missing user and a
    // missing group.
    const group* nobodyGroupEntry = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
    if (!nobodyGroupEntry) {
        *whyNot = QStringLiteral("the system has no \"nobody\" user with a named primary group for proftpd to run as");
        return std::nullopt;
    }
    // A copy, because the lookup of the ftp group below reuses the buffer this entry lies in.
    const QString serverGroup = QString::fromLocal8Bit(nobodyGroupEntry->gr_name);
    const passwd* ftpUser = ::getpwnam("ftp");
    if (!ftpUser) {
        *whyNot = QStringLiteral("the system has no \"ftp\" user for proftpd's anonymous sessions");
        return std::nullopt;
    }

    // ftpUser still points into getpwnam()'s buffer and is used again below, so no other user may
    // be looked up in between.
    const group* ftpGroupEntry = ::getgrgid(ftpUser->pw_gid);
    if (!ftpGroupEntry) {
        *whyNot = QStringLiteral("the \"ftp\" user's group %1 has no entry in the group database").arg(ftpUser->pw_gid);
        return std::nullopt;
    }
    const QString ftpGroup = QString::fromLocal8Bit(ftpGroupEntry->gr_name);

    // The first change on disk; the returns with a reason all lie above it.
    server_process::prepareGuestFolders(setup.rootDir, setup.refusedFolders, *ftpUser);

    const bool ipv6 = setup.listenAddress.contains(QLatin1Char(':'));
    // The first two arg() calls fill %1 and %2. The last takes five strings at once for %3 to %7,
    // in the order of the numbers and not of the text: IPv6, working folder, store restart, group,
    // module folder. A new placeholder must keep that order. The %r of LogFormat is proftpd's own
    // and stays, as arg() replaces only numbers.
    QString config = QStringLiteral(
        "ServerType standalone\n"
        "ServerName \"Tervask test server\"\n"
        "DefaultServer on\n"
        "SocketBindTight on\n"
        "DefaultAddress %1\n"
        "Port %2\n"
        "UseIPv6 %3\n"
        "User nobody\n"
        "Group %6\n"
        "ScoreboardFile %4/proftpd.scoreboard\n"
        "PidFile %4/proftpd.pid\n"
        "DelayTable %4/proftpd.delay\n"
        "SystemLog %4/proftpd.log\n"
        "TransferLog %4/xfer.log\n"
        "LogFormat commands \"COMMAND %r\"\n"
        "ExtendedLog %4/commands.log ALL commands\n"
        "WtmpLog off\n"
        "UseReverseDNS off\n"
        "RequireValidShell off\n"
        "MaxInstances 100\n"
        "Umask 022\n"
        // Replacing a file is an ordinary upload for the guest, as with the other servers.
        "AllowOverwrite on\n"
        "AllowStoreRestart %5\n"
        "<IfModule mod_auth_pam.c>\n"
        "  AuthPAM off\n"
        "</IfModule>\n"
        // HASH, XSHA256 and their kin: a stored file's checksum.
        "ModulePath %7\n"
        "LoadModule mod_digest.c\n")
        .arg(setup.listenAddress)
        .arg(setup.port)
        .arg(ipv6 ? QStringLiteral("on") : QStringLiteral("off"), setup.workDir,
             setup.allowStoreRestart ? QStringLiteral("on") : QStringLiteral("off"), serverGroup,
             server_process::testServersDir() + QStringLiteral("/usr/lib/proftpd"));
    // Refuses the commands that ask for active mode, which leaves passive transfers as the way to
    // move data.
    if (!setup.activeMode)
        config += QStringLiteral("<Limit PORT EPRT>\n  DenyAll\n</Limit>\n");
    // Lets a client name a data address other than its own, which proftpd refuses by default.
    if (setup.anyPortAddress)
        config += QStringLiteral("AllowForeignAddress on\n");
    // Counted at the log-in among the sessions of the same client address.
    if (setup.maxConnectionsPerClient > 0)
        config += QStringLiteral("MaxClientsPerHost %1\n").arg(setup.maxConnectionsPerClient);
    if (setup.guest) {
        // The alias leads the log-in name "Anonymous" to the user ftp, whose name selects this
        // section. The relative "upload" is the folder under the served root.
        config += QStringLiteral(
            "<Anonymous %1>\n"
            "  User ftp\n"
            "  Group %2\n"
            "  UserAlias Anonymous ftp\n"
            "  AnonRequirePassword off\n"
            "  <Directory upload>\n"
            "    <Limit STOR STOU APPE MKD>\n"
            "      AllowAll\n"
            "    </Limit>\n"
            "  </Directory>\n"
            "</Anonymous>\n")
                      .arg(setup.rootDir, ftpGroup);
    }
    if (tls) {
        // Comes after the closed Anonymous section because LoadModule belongs to the server level,
        // and after ModulePath, which says where the module is found.
        config += QStringLiteral(
            "LoadModule mod_tls.c\n"
            "TLSEngine on\n"
            "TLSRequired on\n"
            "TLSLog %1/tls.log\n"
            "TLSRSACertificateFile %2\n"
            "TLSRSACertificateKeyFile %3\n"
            "TLSVerifyClient off\n")
                      .arg(setup.workDir, setup.certificateFile, setup.keyFile);
        // Left empty, the choice of protocol versions stays with the module.
        if (!setup.tlsProtocol.isEmpty())
            config += QStringLiteral("TLSProtocol %1\n").arg(setup.tlsProtocol);
    }
    const QString configPath = setup.workDir + QStringLiteral("/proftpd.conf");
    writeWholeFile(configPath, config.toUtf8());
    // proftpd appends to its log: a start on a new port must not read the last one's complaint.
    QFile::remove(proftpdSystemLog(setup.workDir));
    // With -n the server stays in the process that is started, so that process's pid is the
    // server's.
    return std::vector<std::string>{binary->toStdString(), "-n", "-c", configPath.toStdString()};
}
