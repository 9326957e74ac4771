/*
 * Starts a real FTP server program for a test and lets a thread step into another network
 * namespace. start() picks a launcher by kind, and each launcher turns the same Options into that
 * server's own form, command-line arguments or a configuration file. The pyftpdlib script chooses
 * its port and reports it, while the other launchers hand startOnFreePort() a function that builds
 * the command for a given port. Both ways pass outputSoFar() along for the server's own words, and
 * host() gives the address once a start has succeeded.
 */
#include "support/real_ftp_server.h"

#include "build_constants.h"
#include "support/proftpd_setup.h"
#include "support/pure_ftpd_setup.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using server_process::kPython;
using server_process::kVsftpd;

} // namespace

RealFtpServer::RealFtpServer(Kind kind) : FtpServerProcess(kind, QStringLiteral("tervask-ftpd-XXXXXX"))
{
}

// The descriptor of the present namespace is taken before setns(), since afterwards the same path
// would name the new one. setns() moves just the calling thread, so the scope has to end on the
// thread that made it. When either open fails, entered_ stays false and the thread is where it
// was.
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
    // home_ can be open although the move failed, so going back hangs on entered_ and closing on
    // home_ itself.
    if (entered_)
        ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        ::close(home_);
}

std::unique_ptr<RealFtpServer> RealFtpServer::start(Kind kind, const Options& options, QString* whyNot)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer(kind));
    server->options_ = options;
    bool started = false;
    switch (kind) {
    case Kind::Pyftpdlib:
        started = server->launchPyftpdlib(options, whyNot);
        break;
    case Kind::Vsftpd:
        started = server->launchVsftpd(options, whyNot);
        break;
    case Kind::Proftpd:
    case Kind::PureFtpd:
        started = server->launchUnpacked(options, whyNot);
        break;
    }
    if (!started)
        return nullptr;
    return server;
}

QString RealFtpServer::host() const
{
    // A colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
    // port's: "::1" with port 2121 gives "[::1]:2121".
    if (options_.listenAddress.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(options_.listenAddress).arg(port_);
    return QStringLiteral("%1:%2").arg(options_.listenAddress).arg(port_);
}

// What the server printed, and proftpd's own log, where it reports a port it cannot bind.
QString RealFtpServer::outputSoFar() const
{
    QString text;
    // A log that cannot be opened is passed over, so this may be called before the server has
    // written anything and for kinds that have no proftpd log.
    for (const QString& path : {inFolder(QStringLiteral("server.log")), proftpdSystemLog(workDir())}) {
        QFile log(path);
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text.trimmed();
}

bool RealFtpServer::launchPyftpdlib(const Options& options, QString* whyNot)
{
    const QString script = QStringLiteral(TERVASK_SOURCE_DIR "/tests/support/pyftpd_server.py");
    if (!server_process::hasPython(whyNot))
        return false;
    std::vector<std::string> argv = {kPython, script.toStdString(), "--root", rootDir().toStdString(),
                                     "--address", options.listenAddress.toStdString()};
    if (!options.activeMode)
        argv.push_back("--no-active");
    if (options.anyPortAddress)
        argv.push_back("--any-port-address");
    // The prefix goes in front of the interpreter, so that ip starts the whole server inside the
    // namespace. Options added later still land at the end, behind the script's name.
    if (!options.networkNamespace.isEmpty())
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", options.networkNamespace.toStdString()});
    if (!options.guest)
        argv.push_back("--no-guest");
    if (!options.user.isEmpty()) {
        argv.insert(argv.end(), {"--user", options.user.toStdString(), "--password", options.password.toStdString()});
    }
    for (const QString& folder : options.refusedFolders)
        argv.insert(argv.end(), {"--refuse", folder.toStdString()});
    if (options.maxConnectionsPerClient > 0)
        argv.insert(argv.end(), {"--max-connections-per-client", std::to_string(options.maxConnectionsPerClient)});

    const auto output = [this] { return outputSoFar(); };
    // No port is passed in argv: the script reports the one it got. port_ is set before the wait
    // below because that wait needs to know where to look.
    const std::optional<quint16> port =
        server_process::startPortReportingScript(argv, inFolder(QStringLiteral("server.log")), &pid_, output, whyNot);
    if (!port)
        return false;
    port_ = *port;
    server_process::waitUntilListening(&pid_, name(), options.listenAddress, port_, output);
    return true;
}

// proftpd and pure-ftpd, as unpacked into build/test-servers.
bool RealFtpServer::launchUnpacked(const Options& options, QString* whyNot)
{
    if (!options.user.isEmpty()) {
        *whyNot = QStringLiteral("the %1 fixture has no accounts besides the guest").arg(name());
        return false;
    }
    // The command depends on the port, so it is built anew for each port tried. The inner whyNot
    // comes from whoever calls the lambda and hides the outer one.
    const auto command = [this, options](quint16 port, QString* whyNot) {
        UnpackedServerSetup setup;
        setup.workDir = workDir();
        setup.rootDir = rootDir();
        setup.listenAddress = options.listenAddress;
        setup.port = port;
        setup.guest = options.guest;
        setup.activeMode = options.activeMode;
        setup.allowStoreRestart = options.allowStoreRestart;
        setup.anyPortAddress = options.anyPortAddress;
        setup.refusedFolders = options.refusedFolders;
        setup.maxConnectionsPerClient = options.maxConnectionsPerClient;
        return kind() == Kind::Proftpd ? proftpdCommand(setup, whyNot) : pureFtpdCommand(setup, whyNot);
    };
    return startOnFreePort(options.listenAddress, options.networkNamespace, command, [this] { return outputSoFar(); }, whyNot);
}

bool RealFtpServer::launchVsftpd(const Options& options, QString* whyNot)
{
    if (!options.user.isEmpty()) {
        *whyNot = QStringLiteral("the vsftpd fixture has no accounts besides the guest");
        return false;
    }
    const passwd* ftpUser = server_process::vsftpdGuestUser(whyNot);
    if (!ftpUser)
        return false;

    // vsftpd refuses a chroot root that its anonymous user can write to: the root belongs to
    // root, the upload folder to "ftp". A refused folder belongs to root, mode 0700.
    const QString empty = inFolder(QStringLiteral("empty"));
    // The chmod() after mkpath() settles the mode at 0755 whatever the umask is; the configuration
    // names this folder as secure_chroot_dir.
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0755);
    server_process::prepareGuestFolders(rootDir(), options.refusedFolders, *ftpUser);

    const bool ipv6 = options.listenAddress.contains(QLatin1Char(':'));
    const auto command = [&](quint16 port, QString*) -> std::optional<std::vector<std::string>> {
        const QString listening = ipv6 ? QStringLiteral("listen=NO\nlisten_ipv6=YES\nlisten_address6=%1\n").arg(options.listenAddress)
                                       : QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=%1\n").arg(options.listenAddress);
        // The .arg() calls bind to the literal before the +, so they never touch listening, which
        // is already filled in. They replace the lowest numbers first, wherever those stand in the
        // text: the port takes %1, the guest switch %2, the five-argument call %3 to %7, and the
        // connection limit %8. A limit of 0 comes out as max_per_ip=0, which vsftpd takes as no
        // limit.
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
            "port_promiscuous=%7\n"
            "pasv_enable=YES\n"
            "seccomp_sandbox=NO\n"
            "isolate=NO\n"
            "isolate_network=NO\n"
            "xferlog_enable=NO\n"
            "syslog_enable=NO\n"
            "vsftpd_log_file=%4\n"
            "secure_chroot_dir=%5\n"
            "ftp_username=ftp\n"
            "nopriv_user=nobody\n"
            "hide_ids=YES\n"
            "tcp_wrappers=NO\n"
            "check_shell=NO\n"
            "max_clients=0\n"
            "max_per_ip=%8\n")
            .arg(port)
            .arg(options.guest ? QStringLiteral("YES") : QStringLiteral("NO"))
            .arg(rootDir(), inFolder(QStringLiteral("vsftpd.log")), empty, options.activeMode ? QStringLiteral("YES") : QStringLiteral("NO"),
                 options.anyPortAddress ? QStringLiteral("YES") : QStringLiteral("NO"))
            .arg(options.maxConnectionsPerClient);
        const QString configPath = inFolder(QStringLiteral("vsftpd.conf"));
        // Written again on each call, because the port is part of the file; the command line
        // itself is the same for every port.
        writeWholeFile(configPath, config.toUtf8());
        return std::vector<std::string>{kVsftpd, configPath.toStdString()};
    };
    return startOnFreePort(options.listenAddress, options.networkNamespace, command, [this] { return outputSoFar(); }, whyNot);
}
