/*
 * Runs one real FTP server for a test and reads back what it logged. start() puts the certificate
 * and key into the server's work folder, then picks a launcher by kind; a launcher returns false
 * when the server cannot run here, and start() then gives nullptr. The Python script's port comes
 * back from its start helper, while the other servers get a command built for a port handed to
 * them. commands() works on the text of log(), so it depends on the log file names and line
 * formats used here.
 */
#include "support/tls_ftp_server.h"

#include "build_constants.h"
#include "support/proftpd_setup.h"
#include "support/pure_ftpd_setup.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using server_process::Clock;
using server_process::kPython;
using server_process::kVsftpd;

// Every TLS fixture listens on the IPv4 loopback address its certificates name.
const QString kAddress = QStringLiteral("127.0.0.1");

} // namespace

TlsFtpServer::TlsFtpServer(Kind kind) : FtpServerProcess(kind, QStringLiteral("tervask-ftpsd-XXXXXX"))
{
}

// A separate overload, because `= Options()` as a default argument inside the class would not
// compile: the initializer of tls12Only cannot be used until the enclosing class is complete.
std::unique_ptr<TlsFtpServer> TlsFtpServer::start(Kind kind, const QByteArray& certificatePem, const QByteArray& keyPem,
                                                  QString* whyNot)
{
    return start(kind, certificatePem, keyPem, whyNot, Options());
}

std::unique_ptr<TlsFtpServer> TlsFtpServer::start(Kind kind, const QByteArray& certificatePem, const QByteArray& keyPem,
                                                  QString* whyNot, const Options& options)
{
    // The constructor is private, so std::make_unique cannot reach it. The unique_ptr owns the
    // server from here on, so an early return or an exception also destroys it.
    std::unique_ptr<TlsFtpServer> server(new TlsFtpServer(kind));
    writeWholeFile(server->inFolder(QStringLiteral("server.pem")), certificatePem);
    writeWholeFile(server->inFolder(QStringLiteral("server.key")), keyPem);
    ::chmod(QFile::encodeName(server->inFolder(QStringLiteral("server.key"))).constData(), 0600);
    // Refused rather than ignored: a test that asked for TLS 1.2 would otherwise run against a
    // server with no such limit.
    if (options.tls12Only && kind != Kind::Proftpd) {
        *whyNot = QStringLiteral("only the proftpd fixture limits TLS to version 1.2");
        return nullptr;
    }
    bool started = false;
    switch (kind) {
    case Kind::Pyftpdlib:
        started = server->launchPyftpdlib(whyNot);
        break;
    case Kind::Vsftpd:
        started = server->launchVsftpd(whyNot);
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

// Joins the files in this fixed order, not by time, and skips those that cannot be opened, such as
// the logs of the other kinds of server.
QString TlsFtpServer::log() const
{
    QString text;
    for (const char* name : {"server.log", "vsftpd.log", "proftpd.log", "tls.log", "commands.log"}) {
        QFile file(inFolder(QLatin1String(name)));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// Returns what was found even when `waitFor` did not show up within 5 s, so the caller must still
// check the list. The match is by prefix: "USER" is satisfied by "USER Anonymous".
QStringList TlsFtpServer::commands(const QString& waitFor) const
{
    // vsftpd: ... FTP command: Client "127.0.0.1", "USER Anonymous"
    // pyftpdlib: ... 127.0.0.1:40000-[] <- USER Anonymous
    // proftpd (its command log): COMMAND USER Anonymous
    static const QRegularExpression vsftpdLine(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    static const QRegularExpression pyftpdLine(QStringLiteral(" <- (.*)$"));
    static const QRegularExpression proftpdLine(QStringLiteral("^COMMAND (.*)$"));
    // Every kind but vsftpd and proftpd falls to the pyftpdlib pattern.
    const QRegularExpression& pattern = kind() == Kind::Vsftpd ? vsftpdLine : kind() == Kind::Proftpd ? proftpdLine : pyftpdLine;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Started anew on each pass, since the whole log is read again; keeping the list would
        // repeat earlier commands.
        QStringList found;
        const QString text = log();
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            // Trimming drops a trailing carriage return, which would keep the closing quote of a
            // vsftpd line from matching at the end. The greedy group runs to the last quote, so
            // quotes inside a command survive.
            const QRegularExpressionMatch match = pattern.match(line.trimmed());
            if (match.hasMatch())
                found << match.captured(1);
        }
        // Without `waitFor` the first pass already counts as complete, so there is no waiting.
        const bool complete = waitFor.isEmpty()
            || std::any_of(found.begin(), found.end(), [&](const QString& c) { return c.startsWith(waitFor); });
        // The deadline is checked only after a read, so the log is looked at once more after the
        // last pause.
        if (complete || Clock::now() >= deadline)
            return found;
        server_process::pauseBriefly();
    }
}

bool TlsFtpServer::launchPyftpdlib(QString* whyNot)
{
    if (!server_process::hasPython(whyNot))
        return false;
    const std::string script = TERVASK_SOURCE_DIR "/tests/support/pyftpd_tls_server.py";
    const std::vector<std::string> argv = {kPython, script, "--root", rootDir().toStdString(),
                                           "--cert", inFolder(QStringLiteral("server.pem")).toStdString(),
                                           "--key", inFolder(QStringLiteral("server.key")).toStdString()};
    const auto output = [this] { return log().trimmed(); };
    // The script reports its port, so none is chosen here. Its process id goes to pid_, which the
    // wait below needs as well.
    const std::optional<quint16> port =
        server_process::startPortReportingScript(argv, inFolder(QStringLiteral("server.log")), &pid_, output, whyNot);
    if (!port)
        return false;
    port_ = *port;
    server_process::waitUntilListening(&pid_, name(), kAddress, port_, output);
    return true;
}

// proftpd and pure-ftpd, as unpacked into build/test-servers.
bool TlsFtpServer::launchUnpacked(const Options& options, QString* whyNot)
{
    // Builds the setup from the port it is given, so the same lambda serves for any port. The
    // inner `whyNot` hides the outer one: a reason goes to the pointer passed with the call.
    const auto command = [this, options](quint16 port, QString* whyNot) {
        UnpackedServerSetup setup;
        setup.workDir = workDir();
        setup.rootDir = rootDir();
        setup.port = port;
        setup.certificateFile = inFolder(QStringLiteral("server.pem"));
        setup.keyFile = inFolder(QStringLiteral("server.key"));
        if (options.tls12Only)
            setup.tlsProtocol = QStringLiteral("TLSv1.2");
        // start() sends only proftpd and pure-ftpd here, so the second branch means pure-ftpd.
        return kind() == Kind::Proftpd ? proftpdCommand(setup, whyNot) : pureFtpdCommand(setup, whyNot);
    };
    return startOnFreePort(kAddress, QString(), command, [this] { return log().trimmed(); }, whyNot);
}

// Prepares the folders once, then leaves the port to startOnFreePort. The guest works as the ftp
// user: it can read the root through mode 0755 and owns only the upload folder, because vsftpd
// refuses a guest whose root is writable for it.
bool TlsFtpServer::launchVsftpd(QString* whyNot)
{
    const passwd* ftpUser = server_process::vsftpdGuestUser(whyNot);
    if (!ftpUser)
        return false;
    // Serves as secure_chroot_dir, which vsftpd wants empty and not writable by the ftp user.
    const QString empty = inFolder(QStringLiteral("empty"));
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(rootDir()).constData(), 0755);
    ::chmod(QFile::encodeName(empty).constData(), 0755);
    if (::chown(QFile::encodeName(uploadDir()).constData(), ftpUser->pw_uid, ftpUser->pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the ftp user");

    const auto command = [this, empty](quint16 port, QString*) -> std::optional<std::vector<std::string>> {
        // The port fills %1 first; the five strings then fill %2 to %6 in a single call, so a path
        // that itself contains something like "%3" is not substituted again. vsftpd accepts no
        // spaces around "=". With background=NO the started process stays the listener instead of
        // forking away.
        const QString config = QStringLiteral(
            "listen=YES\n"
            "listen_ipv6=NO\n"
            "listen_address=127.0.0.1\n"
            "listen_port=%1\n"
            "background=NO\n"
            "anonymous_enable=YES\n"
            "local_enable=NO\n"
            "write_enable=YES\n"
            "anon_upload_enable=YES\n"
            "anon_other_write_enable=YES\n"
            "anon_world_readable_only=NO\n"
            "anon_root=%2\n"
            "anon_umask=022\n"
            "no_anon_password=NO\n"
            "connect_from_port_20=NO\n"
            "port_enable=YES\n"
            "pasv_enable=YES\n"
            "seccomp_sandbox=NO\n"
            "isolate=NO\n"
            "isolate_network=NO\n"
            "syslog_enable=NO\n"
            "xferlog_enable=YES\n"
            "xferlog_std_format=NO\n"
            "log_ftp_protocol=YES\n"
            "vsftpd_log_file=%3\n"
            "secure_chroot_dir=%4\n"
            "ftp_username=ftp\n"
            "nopriv_user=nobody\n"
            "hide_ids=YES\n"
            "tcp_wrappers=NO\n"
            "check_shell=NO\n"
            "max_clients=0\n"
            "max_per_ip=0\n"
            // TLS required for the log-in and every data connection, of local users and of the
            // guest alike; a data connection must resume the control connection's session.
            "ssl_enable=YES\n"
            "allow_anon_ssl=YES\n"
            "force_local_logins_ssl=YES\n"
            "force_local_data_ssl=YES\n"
            "force_anon_logins_ssl=YES\n"
            "force_anon_data_ssl=YES\n"
            "require_ssl_reuse=YES\n"
            "ssl_ciphers=HIGH\n"
            "debug_ssl=YES\n"
            "rsa_cert_file=%5\n"
            "rsa_private_key_file=%6\n")
            .arg(port)
            .arg(rootDir(), inFolder(QStringLiteral("vsftpd.log")), empty, inFolder(QStringLiteral("server.pem")), inFolder(QStringLiteral("server.key")));
        // Written anew on each call, so the file names the port of the current attempt.
        writeWholeFile(inFolder(QStringLiteral("vsftpd.conf")), config.toUtf8());
        return std::vector<std::string>{kVsftpd, inFolder(QStringLiteral("vsftpd.conf")).toStdString()};
    };
    return startOnFreePort(kAddress, QString(), command, [this] { return log().trimmed(); }, whyNot);
}
