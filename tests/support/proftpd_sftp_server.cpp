/*
 * Runs proftpd with its SFTP module for a test account. start() checks what the machine offers and
 * returns nothing, with a reason, when something is missing; from then on launch() throws on
 * failure. launch() prepares the login folder, makes the keys, writes the account files, and then
 * has server_process::startListening() bring the server up on a free port. The known-hosts lines
 * and log readers work from the keys, port and files this leaves behind, so an object is handed
 * out only after launch() has returned.
 */
#include "support/proftpd_sftp_server.h"

#include "support/server_process.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

std::unique_ptr<ProftpdSftpServer> ProftpdSftpServer::start(QString* whyNot, const Options& options)
{
    const std::optional<QString> binary =
        server_process::unpackedServerFile(QStringLiteral("usr/sbin/proftpd"), QStringLiteral("proftpd-core"), whyNot);
    if (!binary)
        return nullptr;
    if (!server_process::unpackedServerFile(QStringLiteral("usr/lib/proftpd/mod_sftp.so"), QStringLiteral("proftpd-core"),
                                            whyNot))
        return nullptr;
    // Checked here because launch() makes the host keys with this program, and its absence should
    // be a reason to skip, not an exception.
    if (::access(sftp_test::kSshKeygen, X_OK) != 0) {
        *whyNot = QStringLiteral("%1 is missing (Debian package openssh-client)").arg(QLatin1String(sftp_test::kSshKeygen));
        return nullptr;
    }
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("proftpd's SFTP sessions need root (it switches to the test account); uid is %1")
                      .arg(::geteuid());
        return nullptr;
    }
    // Owned before launch() runs, so that a throw in there still runs the destructor, which stops
    // the process if there is one and removes the login folder.
    std::unique_ptr<ProftpdSftpServer> server(new ProftpdSftpServer());
    server->launch(*binary, options);
    return server;
}

void ProftpdSftpServer::launch(const QString& binary, const Options& options)
{
    if (!root_.isValid() || !work_.isValid())
        throw std::runtime_error("cannot make the server's temporary folders");
    // Must come before the lookup below, which takes a missing account as an error.
    SshdServer::prepareAccount();
    const passwd* account = ::getpwnam(user().toUtf8().constData());
    if (!account)
        throw std::runtime_error("the account " + user().toStdString() + " vanished");
    // Copied as numbers now: the lookup of "nobody" reuses the buffer that account points to.
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const passwd* nobody = ::getpwnam("nobody");
    const group* nobodyGroup = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
    if (!nobodyGroup)
        throw std::runtime_error("the system has no \"nobody\" user with a named primary group for proftpd to run as");
    const QString serverGroup = QString::fromLocal8Bit(nobodyGroup->gr_name);

    // The login folder as sshd's: root's and readable by all, the account's upload folder, and
    // a folder only root may enter.
    ::chmod(QFile::encodeName(root_.path()).constData(), 0755);
    // Both folders belong to root when made, as this process runs as root. Only the upload folder
    // is then handed to the account; the other keeps its owner and gets mode 0700.
    QDir(root_.path()).mkdir(uploadFolder());
    QDir(root_.path()).mkdir(refusedFolder());
    // Checked, because with a folder still owned by root the account's uploads would fail later,
    // far from the cause.
    if (::chown(QFile::encodeName(uploadDir()).constData(), uid, gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the test account");
    ::chmod(QFile::encodeName(QDir(root_.path()).filePath(refusedFolder())).constData(), 0700);

    const QDir work(work_.path());
    // The file name is fixed in two more places: the fingerprint is read from host_key.pub and the
    // SFTPHostKey line names host_key.
    hostPublicKey_ = sftp_test::makeKey(work.filePath(QStringLiteral("host_key")));
    // A key the server is not given: it serves for the known-hosts line that must not match.
    otherPublicKey_ = sftp_test::makeKey(work.filePath(QStringLiteral("other_host_key")));
    fingerprint_ = sftp_test::fingerprintOf(work.filePath(QStringLiteral("host_key.pub")));

    // The account as proftpd's own password and group files name it (mod_auth_file): the
    // system's uid and gid, the test's login folder as home.
    const QString passwdPath = work.filePath(QStringLiteral("passwd"));
    const QString groupPath = work.filePath(QStringLiteral("group"));
    // The fields are name, password hash, uid, gid, an empty comment, home and shell: uid 1001 and
    // gid 1002 give "name:hash:1001:1002::/folder:/usr/sbin/nologin". The nologin shell does not
    // stop the log-in, because the configuration has RequireValidShell off.
    writeWholeFile(passwdPath, QStringLiteral("%1:%2:%3:%4::%5:/usr/sbin/nologin\n")
                                   .arg(user(), QLatin1String(passwordHash()))
                                   .arg(uid)
                                   .arg(gid)
                                   .arg(root_.path())
                                   .toUtf8());
    // The group takes the account's name but the system's gid, the same number as in the password
    // line above.
    writeWholeFile(groupPath, QStringLiteral("%1:x:%2:\n").arg(user()).arg(gid).toUtf8());
    ::chmod(QFile::encodeName(passwdPath).constData(), 0600);
    ::chmod(QFile::encodeName(groupPath).constData(), 0600);

    const QString configPath = work.filePath(QStringLiteral("proftpd.conf"));
    const QString logPath = work.filePath(QStringLiteral("stderr.log"));
    // Starts the server for one given port. The port stands in the configuration, so the file is
    // written anew at each call. Within this function the name means the lambda, not the method.
    const auto launch = [&](quint16 port) {
        // The address fills %1 and the port %2; the last arg() takes three strings for %3 to %5:
        // group, working folder and module folder. The AuthOrder line makes the file written above
        // the only source of accounts, so the system's own password is not asked for. The session
        // limit is added only when it is above 0.
        const QString config = QStringLiteral(
            "ServerType standalone\n"
            "ServerName \"Tervask test server\"\n"
            "DefaultServer on\n"
            "SocketBindTight on\n"
            "DefaultAddress %1\n"
            "Port %2\n"
            "UseIPv6 off\n"
            "User nobody\n"
            "Group %3\n"
            "ScoreboardFile %4/proftpd.scoreboard\n"
            "PidFile %4/proftpd.pid\n"
            "DelayTable %4/proftpd.delay\n"
            "SystemLog %4/proftpd.log\n"
            "LogFormat commands \"COMMAND %r\"\n"
            "ExtendedLog %4/commands.log ALL commands\n"
            "WtmpLog off\n"
            "UseReverseDNS off\n"
            "RequireValidShell off\n"
            "MaxInstances 100\n"
            "Umask 022\n"
            "AllowOverwrite on\n"
            // An SFTP write at an offset into an existing file is a restarted store to proftpd.
            "AllowStoreRestart on\n"
            "AuthOrder mod_auth_file.c\n"
            "AuthUserFile %4/passwd\n"
            "AuthGroupFile %4/group\n"
            "<IfModule mod_auth_pam.c>\n"
            "  AuthPAM off\n"
            "</IfModule>\n"
            "ModulePath %5\n"
            "LoadModule mod_sftp.c\n"
            "SFTPEngine on\n"
            "SFTPLog %4/sftp.log\n"
            "SFTPHostKey %4/host_key\n"
            "SFTPAuthMethods password\n"
            "SFTPCompression off\n")
                                   .arg(address())
                                   .arg(port)
                                   .arg(serverGroup, work_.path(),
                                        server_process::testServersDir() + QStringLiteral("/usr/lib/proftpd"))
            + (options.maxConnectionsPerClient > 0
                   ? QStringLiteral("MaxClientsPerHost %1\n").arg(options.maxConnectionsPerClient)
                   : QString());
        writeWholeFile(configPath, config.toUtf8());
        // proftpd appends to its log: a start on a new port must not read the last one's complaint.
        QFile::remove(work.filePath(QStringLiteral("proftpd.log")));
        return server_process::spawn({binary.toStdString(), "-n", "-c", configPath.toStdString()}, -1, logPath);
    };
    const QString listenAddress = address();
    // Holds a copy of the address and gives another port at each call. A port found free can be
    // taken before proftpd binds it, so the chooser is passed on along with a first choice.
    const auto choosePort = [listenAddress] { return server_process::freePort(listenAddress); };
    // The lambda around output() gives access to the logs during the start, and pid_ is passed by
    // pointer because the destructor goes by it.
    port_ = server_process::startListening(QStringLiteral("proftpd (mod_sftp)"), listenAddress, choosePort(), choosePort,
                                           launch, [this] { return output(); }, &pid_);
}

// The server is stopped first, so that no session adds files to the folder while it is being
// removed. The working folder goes afterwards, with its member.
ProftpdSftpServer::~ProftpdSftpServer()
{
    if (pid_ > 0)
        server_process::stop(pid_, server_process::kStopDeadline);
    server_process::removeTree(root_.path());
}

QString ProftpdSftpServer::knownHostsLine() const { return sftp_test::knownHostsLine(address(), port_, hostPublicKey_); }

// The right address and port with the wrong key: to a client that checks it, the server looks like
// a host whose key has changed.
QString ProftpdSftpServer::otherKeyKnownHostsLine() const
{
    return sftp_test::knownHostsLine(address(), port_, otherPublicKey_);
}

// Joins four logs, with standard error first, since a configuration proftpd rejects may be
// reported there before its own log exists.
QString ProftpdSftpServer::output() const
{
    const QDir work(work_.path());
    return readTextIfAny(work.filePath(QStringLiteral("stderr.log"))) + readTextIfAny(work.filePath(QStringLiteral("proftpd.log")))
           + readTextIfAny(work.filePath(QStringLiteral("sftp.log"))) + readTextIfAny(work.filePath(QStringLiteral("commands.log")));
}

// Looks for a request, not its outcome: a refused log-in counts too. The log covers all
// connections since the server started, so an earlier client's attempt also gives true.
bool ProftpdSftpServer::sawLogInAttempt() const
{
    return readTextIfAny(QDir(work_.path()).filePath(QStringLiteral("commands.log"))).contains(QStringLiteral("USERAUTH_REQUEST"));
}
