#include "support/real_ftp_server.h"

#include "support/server_process.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <ftw.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using server_process::Clock;
using server_process::freeLoopbackPort;
using server_process::hasEnded;
using server_process::spawn;

constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(5);
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// Removes a folder whose files may have names that are not UTF-8 (uploads in Windows-1251),
// which Qt's own removal cannot name.
void removeTree(const QString& path)
{
    ::nftw(QFile::encodeName(path).constData(),
           [](const char* entry, const struct stat*, int, FTW*) {
               ::remove(entry); // go on past a failure: remove as much as possible
               return 0;
           },
           16,
           FTW_DEPTH | FTW_PHYS);
}

bool accepts(const QString& address, quint16 port)
{
    sockaddr_storage target{};
    socklen_t length;
    if (address.contains(QLatin1Char(':'))) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.toLatin1().constData(), &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A free port on ::1, as freeLoopbackPort() for IPv6.
quint16 freeIpv6LoopbackPort()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot find a free IPv6 loopback port");
    }
    ::close(fd);
    return ntohs(a.sin6_port);
}

} // namespace

RealFtpServer::RealFtpServer(Kind kind)
    : kind_(kind), dir_(QDir::tempPath() + QStringLiteral("/tervask-ftpd-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    dir_.setAutoRemove(false); // see ~RealFtpServer
    // Servers that drop privileges must be able to walk into their root.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    QDir(dir_.path()).mkpath(QStringLiteral("root/upload"));
}

NetworkNamespaceScope::NetworkNamespaceScope(const QString& name)
{
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QFile::encodeName(QStringLiteral("/var/run/netns/") + name).constData(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

NetworkNamespaceScope::~NetworkNamespaceScope()
{
    if (entered_)
        ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        ::close(home_);
}

std::unique_ptr<RealFtpServer> RealFtpServer::start(Kind kind, const Options& options, QString* whyNot)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer(kind));
    server->options_ = options;
    const bool started = kind == Kind::Pyftpdlib ? server->launchPyftpdlib(options, whyNot)
                                                 : server->launchVsftpd(options, whyNot);
    if (!started)
        return nullptr;
    return server;
}

RealFtpServer::~RealFtpServer()
{
    stop();
    removeTree(dir_.path());
}

void RealFtpServer::stop()
{
    if (pid_ <= 0)
        return;
    server_process::stop(pid_, kStopDeadline);
    pid_ = -1;
}

QString RealFtpServer::name() const
{
    return kind_ == Kind::Pyftpdlib ? QStringLiteral("pyftpdlib") : QStringLiteral("vsftpd");
}

QString RealFtpServer::host() const
{
    if (options_.listenAddress.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(options_.listenAddress).arg(port_);
    return QStringLiteral("%1:%2").arg(options_.listenAddress).arg(port_);
}

QString RealFtpServer::rootDir() const
{
    return dir_.path() + QStringLiteral("/root");
}

QString RealFtpServer::uploadDir() const
{
    return rootDir() + QStringLiteral("/upload");
}

QString RealFtpServer::outputSoFar() const
{
    QFile log(dir_.path() + QStringLiteral("/server.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).trimmed();
}

bool RealFtpServer::waitUntilAccepting(QString* whyNot)
{
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        bool accepting = false;
        if (options_.networkNamespace.isEmpty()) {
            accepting = accepts(options_.listenAddress, port_);
        } else {
            NetworkNamespaceScope inside(options_.networkNamespace);
            accepting = inside.ok() && accepts(options_.listenAddress, port_);
        }
        if (accepting)
            return true;
        if (hasEnded(pid_)) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            *whyNot = QStringLiteral("%1 ended at start: %2").arg(name(), outputSoFar());
            return false;
        }
        server_process::pauseBriefly();
    }
    throw std::runtime_error(name().toStdString() + " did not accept connections within 15 s: "
                             + outputSoFar().toStdString());
}

bool RealFtpServer::launchPyftpdlib(const Options& options, QString* whyNot)
{
    const QString script = QStringLiteral(TERVASK_SOURCE_DIR "/tests/support/pyftpd_server.py");
    if (::access(kPython, X_OK) != 0) {
        *whyNot = QStringLiteral("%1 is missing").arg(QLatin1String(kPython));
        return false;
    }
    std::vector<std::string> argv = {kPython, script.toStdString(), "--root", rootDir().toStdString(),
                                     "--address", options.listenAddress.toStdString()};
    if (!options.activeMode)
        argv.push_back("--no-active");
    if (!options.networkNamespace.isEmpty())
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", options.networkNamespace.toStdString()});
    if (!options.guest)
        argv.push_back("--no-guest");
    if (!options.user.isEmpty()) {
        argv.insert(argv.end(), {"--user", options.user.toStdString(), "--password", options.password.toStdString()});
    }
    for (const QString& folder : options.refusedFolders)
        argv.insert(argv.end(), {"--refuse", folder.toStdString()});

    // The script prints "PORT <n>" once it listens.
    std::optional<QByteArray> output;
    const QString log = dir_.path() + QStringLiteral("/server.log");
    pid_ = server_process::spawnAndReadFirstLine(argv, log, Clock::now() + kStartDeadline, &output);
    if (!output)
        throw std::runtime_error("pyftpdlib did not report its port: " + outputSoFar().toStdString());
    if (!output->startsWith("PORT ")) {
        stop();
        *whyNot = QStringLiteral("pyftpdlib could not start: %1").arg(outputSoFar());
        return false;
    }
    port_ = static_cast<quint16>(output->mid(5).trimmed().toUInt());
    return waitUntilAccepting(whyNot);
}

bool RealFtpServer::launchVsftpd(const Options& options, QString* whyNot)
{
    if (::access(kVsftpd, X_OK) != 0) {
        *whyNot = QStringLiteral("%1 is missing (Debian package vsftpd)").arg(QLatin1String(kVsftpd));
        return false;
    }
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("vsftpd only runs as root (it chroots and drops privileges); uid is %1").arg(::geteuid());
        return false;
    }
    if (!options.user.isEmpty()) {
        *whyNot = QStringLiteral("the vsftpd fixture has no accounts besides the guest");
        return false;
    }
    const passwd* ftpUser = ::getpwnam("ftp");
    if (!ftpUser) {
        *whyNot = QStringLiteral("the system has no \"ftp\" user for vsftpd's anonymous sessions");
        return false;
    }

    // vsftpd refuses a chroot root that its anonymous user can write to: the root belongs to
    // root, the upload folder to "ftp". A refused folder belongs to root, mode 0700.
    const QByteArray root = QFile::encodeName(rootDir());
    const QByteArray upload = QFile::encodeName(uploadDir());
    const QString empty = dir_.path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    ::chmod(root.constData(), 0755);
    ::chmod(QFile::encodeName(empty).constData(), 0755);
    if (::chown(upload.constData(), ftpUser->pw_uid, ftpUser->pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the ftp user");
    for (const QString& folder : options.refusedFolders) {
        const QString path = rootDir() + QLatin1Char('/') + folder;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }

    const bool ipv6 = options.listenAddress.contains(QLatin1Char(':'));
    // In a namespace of its own the port is surely free.
    port_ = !options.networkNamespace.isEmpty() ? 2121 : ipv6 ? freeIpv6LoopbackPort() : freeLoopbackPort();
    const QString listening = ipv6 ? QStringLiteral("listen=NO\nlisten_ipv6=YES\nlisten_address6=%1\n").arg(options.listenAddress)
                                   : QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=%1\n").arg(options.listenAddress);
    const QString config = listening + QStringLiteral(
        "listen_port=%1\n"
        "background=NO\n"
        "anonymous_enable=%2\n"
        "local_enable=NO\n"
        "write_enable=YES\n"
        "anon_upload_enable=YES\n"
        "anon_mkdir_write_enable=YES\n"
        "anon_other_write_enable=YES\n"
        "anon_world_readable_only=NO\n"
        "anon_root=%3\n"
        "anon_umask=022\n"
        "no_anon_password=NO\n"
        "connect_from_port_20=NO\n"
        "port_enable=%6\n"
        "pasv_enable=YES\n"
        "seccomp_sandbox=NO\n"
        "isolate=NO\n"
        "isolate_network=NO\n"
        "xferlog_enable=NO\n"
        "syslog_enable=NO\n"
        "vsftpd_log_file=%4/vsftpd.log\n"
        "secure_chroot_dir=%5\n"
        "ftp_username=ftp\n"
        "nopriv_user=nobody\n"
        "hide_ids=YES\n"
        "tcp_wrappers=NO\n"
        "check_shell=NO\n"
        "max_clients=0\n"
        "max_per_ip=0\n")
        .arg(port_)
        .arg(options.guest ? QStringLiteral("YES") : QStringLiteral("NO"))
        .arg(rootDir(), dir_.path(), empty, options.activeMode ? QStringLiteral("YES") : QStringLiteral("NO"));
    const QString configPath = dir_.path() + QStringLiteral("/vsftpd.conf");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size())
        throw std::runtime_error("cannot write the vsftpd configuration");
    file.close();

    std::vector<std::string> argv = {kVsftpd, configPath.toStdString()};
    if (!options.networkNamespace.isEmpty())
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", options.networkNamespace.toStdString()});
    pid_ = spawn(argv, -1, dir_.path() + QStringLiteral("/server.log"));
    return waitUntilAccepting(whyNot);
}
