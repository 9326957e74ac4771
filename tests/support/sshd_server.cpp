/*
 * Sets up and runs an sshd of the test's own. start() checks what the machine must offer, then
 * launch() works in a fixed order: account, folders, keys, configuration, process. Later steps
 * rest on earlier ones: the chown needs the account's ids, and the configuration names the key
 * files. Two temporary folders keep apart what a session works in (root_) and what the server runs
 * on (config_). The known_hosts methods build their lines from the port and keys that launch()
 * stored.
 */
#include "support/sshd_server.h"

#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Sets the permissions in a step of their own after the close, so the process's umask does not
// narrow them.
void writeText(const QString& path, const QString& text, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    file.setPermissions(permissions);
}

using sftp_test::fingerprintOf;
using sftp_test::makeKey;

// Compares the stored hash as text, so the same password under another salt gives false, as does a
// name without a shadow entry.
bool hasTheTestPassword(const QByteArray& name)
{
    const spwd* shadow = ::getspnam(name.constData());
    return shadow && std::strcmp(shadow->sp_pwdp, SftpTestServer::passwordHash()) == 0;
}

} // namespace

void SshdServer::prepareAccount()
{
    const QByteArray name = user().toUtf8();
    if (!::getpwnam(name.constData())) {
        try {
            // useradd stores the --password value as it stands, which is why it gets the hash and
            // not the password.
            runTool(QStringLiteral("/usr/sbin/useradd"),
                    {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                     QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                     QStringLiteral("--password"), QLatin1String(passwordHash()), user()});
        } catch (const std::runtime_error&) {
            // Another process made it meanwhile: this useradd then finds the name taken.
            if (!::getpwnam(name.constData()))
                throw;
        }
    }
    // An account made by an older set-up holds the same password under another salt.
    if (!hasTheTestPassword(name))
        runTool(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("--password"), QLatin1String(passwordHash()), user()});
    // Looks the entry up again, so that an account whose hash still differs stops the set-up here
    // and not later as a puzzling log-in failure.
    if (!hasTheTestPassword(name))
        throw std::runtime_error("the account " + name.toStdString() + " does not have the test password");
}

// A missing program or missing root rights give nullptr and a reason in whyNot, which must not be
// null. Whatever goes wrong after these checks leaves as an exception from launch().
std::unique_ptr<SshdServer> SshdServer::start(const Options& options, QString* whyNot)
{
    if (::access(kSshd, X_OK) != 0 || ::access(kSshKeygen, X_OK) != 0) {
        *whyNot = QStringLiteral("%1 or %2 is missing (Debian packages openssh-server, openssh-client)")
                      .arg(QLatin1String(kSshd), QLatin1String(kSshKeygen));
        return nullptr;
    }
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("sshd only runs as root (it switches to the test account); uid is %1").arg(::geteuid());
        return nullptr;
    }
    std::unique_ptr<SshdServer> server(new SshdServer());
    // If this throws, the unique_ptr destroys the half-made server. Its destructor stops a process
    // only if pid_ has been set.
    server->launch(options);
    return server;
}

void SshdServer::launch(const Options& options)
{
    options_ = options;
    if (!root_.isValid() || !config_.isValid())
        throw std::runtime_error("cannot make the server's temporary folders");
    prepareAccount();
    const passwd* account = ::getpwnam(user().toUtf8().constData());
    if (!account)
        throw std::runtime_error("the account " + user().toStdString() + " vanished");

    // The login folder: root's and readable by all (sshd and sftp need to pass through it), with
    // the account's upload folder and a folder only root may enter.
    const QByteArray root = QFile::encodeName(root_.path());
    ::chmod(root.constData(), 0755);
    QDir(root_.path()).mkdir(uploadFolder());
    QDir(root_.path()).mkdir(refusedFolder());
    const QByteArray upload = QFile::encodeName(uploadDir());
    // mkdir leaves the folder with root as its owner; this hands it to the account, so that
    // uploads can be written there.
    if (::chown(upload.constData(), account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the test account");
    ::chmod(QFile::encodeName(QDir(root_.path()).filePath(refusedFolder())).constData(), 0700);

    // sshd reads authorized_keys as the account: the folder must let it through.
    ::chmod(QFile::encodeName(config_.path()).constData(), 0755);
    const QDir config(config_.path());
    hostPublicKey_ = makeKey(config.filePath(QStringLiteral("host_key")));
    // This key is never named in sshd's configuration. Its public half only feeds
    // otherKeyKnownHostsLine(), with which a client sees a host whose key does not match.
    otherPublicKey_ = makeKey(config.filePath(QStringLiteral("other_host_key")));
    config.mkdir(QStringLiteral("client"));
    config.mkdir(QStringLiteral("stranger"));
    // The two client keys have the same file name, so each needs a folder of its own. Only this
    // one's public half goes into authorized_keys.
    const QString clientKey = makeKey(QDir(clientKeyFolder()).filePath(QStringLiteral("id_ed25519")));
    makeKey(QDir(strangerKeyFolder()).filePath(QStringLiteral("id_ed25519")));
    // The file belongs to root while sshd reads it as the account, so ReadOther is the permission
    // that lets it in.
    writeText(config.filePath(QStringLiteral("authorized_keys")), clientKey + QLatin1Char('\n'),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);

    fingerprint_ = fingerprintOf(config.filePath(QStringLiteral("host_key.pub")));
    QString ecdsaHostKeyLine;
    // Without this option the configuration line and the ECDSA members stay empty.
    if (options.ecdsaHostKey) {
        ecdsaPublicKey_ = makeKey(config.filePath(QStringLiteral("ecdsa_host_key")), QStringLiteral("ecdsa"));
        otherEcdsaPublicKey_ = makeKey(config.filePath(QStringLiteral("other_ecdsa_host_key")), QStringLiteral("ecdsa"));
        ecdsaFingerprint_ = fingerprintOf(config.filePath(QStringLiteral("ecdsa_host_key.pub")));
        ecdsaHostKeyLine = QStringLiteral("HostKey %1\n").arg(config.filePath(QStringLiteral("ecdsa_host_key")));
    }

    // sshd wants its privilege-separation folder.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    // arg() fills the lowest numbers still present, so the gap at %2 does no harm: the address
    // takes %1, then the host key, account, authorized_keys and login folder take %3 to %6 in that
    // order. An IPv6 address such as ::1 is written as [::1]. With UsePAM off, sshd checks the
    // password against the shadow entry that prepareAccount() has set.
    const QString conf = QStringLiteral(
        "ListenAddress %1\n"
        "HostKey %3\n"
        "PidFile none\n"
        "UsePAM no\n"
        "StrictModes no\n"
        "PermitRootLogin no\n"
        "AllowUsers %4\n"
        "PasswordAuthentication yes\n"
        "PubkeyAuthentication yes\n"
        "KbdInteractiveAuthentication no\n"
        "AuthorizedKeysFile %5\n"
        "MaxAuthTries 20\n"
        "MaxStartups 100\n"
        "LogLevel VERBOSE\n"
        "Subsystem sftp internal-sftp -d %6\n")
        .arg(options.listenAddress.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(options.listenAddress)
                                                              : options.listenAddress)
        .arg(config.filePath(QStringLiteral("host_key")), user(), config.filePath(QStringLiteral("authorized_keys")),
             root_.path());
    const QString confPath = config.filePath(QStringLiteral("sshd_config"));
    // HostKey may appear more than once, so the extra line adds the ECDSA key beside the ed25519
    // one.
    writeText(confPath, conf + ecdsaHostKeyLine, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The port is given on the command line (-p), so that a start on another port needs no new
    // configuration.
    const QString logPath = config.filePath(QStringLiteral("sshd.log"));
    // With -D sshd does not detach, so the spawned process stays the server itself and its pid can
    // be used to stop it.
    const auto launch = [&](quint16 port) {
        return server_process::spawn({kSshd, "-D", "-e", "-p", std::to_string(port), "-f", confPath.toStdString()}, -1,
                                     logPath);
    };
    const QString address = options.listenAddress;
    const auto choosePort = [address] { return server_process::freePort(address); };
    // The first port is chosen here; choosePort goes along as well, so that a new one can be
    // picked when that port turns out to be taken.
    port_ = server_process::startListening(QStringLiteral("sshd"), address, choosePort(), choosePort, launch,
                                           [this] { return output(); }, &pid_);
}

SshdServer::~SshdServer()
{
    // pid_ starts at -1, so a server that never got a process skips the stop. Otherwise the
    // process is stopped before the folder it serves is removed.
    if (pid_ > 0)
        server_process::stop(pid_, server_process::kStopDeadline);
    server_process::removeTree(root_.path());
}

QString SshdServer::knownHostsLine() const
{
    return QStringLiteral("[%1]:%2 %3").arg(options_.listenAddress).arg(port_).arg(hostPublicKey_);
}

QString SshdServer::otherKeyKnownHostsLine() const
{
    return QStringLiteral("[%1]:%2 %3").arg(options_.listenAddress).arg(port_).arg(otherPublicKey_);
}

QString SshdServer::ecdsaKnownHostsLine() const
{
    // Without Options::ecdsaHostKey the key is empty and the line names only the host and port.
    return QStringLiteral("[%1]:%2 %3").arg(options_.listenAddress).arg(port_).arg(ecdsaPublicKey_);
}

QString SshdServer::otherEcdsaKnownHostsLine() const
{
    return QStringLiteral("[%1]:%2 %3").arg(options_.listenAddress).arg(port_).arg(otherEcdsaPublicKey_);
}

QString SshdServer::clientKeyFolder() const { return QDir(config_.path()).filePath(QStringLiteral("client")); }
QString SshdServer::clientPublicKey() const { return QDir(clientKeyFolder()).filePath(QStringLiteral("id_ed25519.pub")); }
QString SshdServer::strangerKeyFolder() const { return QDir(config_.path()).filePath(QStringLiteral("stranger")); }
QString SshdServer::output() const { return readTextIfAny(QDir(config_.path()).filePath(QStringLiteral("sshd.log"))); }

bool SshdServer::sawLogInAttempt() const
{
    // Searches the whole log, so an earlier attempt counts too, whether it succeeded or failed.
    const QString log = output();
    return log.contains(QStringLiteral("Accepted")) || log.contains(QStringLiteral("Failed "));
}
