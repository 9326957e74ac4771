/*
 * Runs a test FTP server as a child process in a temporary folder of its own. The constructor
 * makes the folder with the served root in it, startOnFreePort() has the given command configure
 * the server and then launches it, and the destructor ends the process before it removes the
 * folder.
 */
#include "support/ftp_server_process.h"

#include "support/server_process.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <stdexcept>

FtpServerProcess::FtpServerProcess(Kind kind, const QString& folderPattern)
    : kind_(kind), dir_(QDir::tempPath() + QLatin1Char('/') + folderPattern)
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Uploads may have names that are not UTF-8, which Qt's own removal cannot name: the
    // destructor removes the folder.
    dir_.setAutoRemove(false);
    // Servers that drop privileges must be able to walk into their root.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    QDir(dir_.path()).mkpath(QStringLiteral("root/upload"));
}

FtpServerProcess::~FtpServerProcess()
{
    stop();
    server_process::removeTree(dir_.path());
}

void FtpServerProcess::stop()
{
    // Covers a server that was never started and a second call, since pid_ is -1 in both cases.
    if (pid_ <= 0)
        return;
    server_process::stop(pid_, server_process::kStopDeadline);
    pid_ = -1;
}

const char* FtpServerProcess::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Pyftpdlib:
        return "pyftpdlib";
    case Kind::Vsftpd:
        return "vsftpd";
    case Kind::Proftpd:
        return "proftpd";
    case Kind::PureFtpd:
        return "pure-ftpd";
    }
    return "?";
}

bool FtpServerProcess::startOnFreePort(const QString& address, const QString& networkNamespace, const Command& command,
                                       const std::function<QString()>& output, QString* whyNot)
{
    // In a network namespace of its own the port is surely free.
    const auto choosePort = [&] { return networkNamespace.isEmpty() ? server_process::freePort(address) : kNamespacePort; };
    quint16 configured = choosePort();
    // This first call also decides whether the server can run here at all, before any process
    // exists.
    std::optional<std::vector<std::string>> argv = command(configured, whyNot);
    if (!argv)
        return false;
    const auto launch = [&](quint16 port) {
        // The configuration for the first port is already written, so the command is called again
        // only for a different one: a move from 40001 to 40002 rewrites it. Having no command line
        // at this point throws, because the lambda can no longer report "cannot run here".
        if (port != configured) {
            configured = port;
            argv = command(port, whyNot);
            if (!argv)
                throw std::runtime_error("the server could be run on one port but not on another: " + whyNot->toStdString());
        }
        // A copy, so the namespace prefix isn't added twice when argv is launched again.
        std::vector<std::string> line = *argv;
        if (!networkNamespace.isEmpty())
            line.insert(line.begin(), {"/usr/sbin/ip", "netns", "exec", networkNamespace.toStdString()});
        return server_process::spawn(line, -1, inFolder(QStringLiteral("server.log")));
    };
    port_ = server_process::startListening(name(), address, configured, choosePort, launch, output, &pid_);
    return true;
}

QString FtpServerProcess::inFolder(const QString& name) const
{
    return dir_.path() + QLatin1Char('/') + name;
}

QString FtpServerProcess::rootDir() const
{
    return inFolder(QStringLiteral("root"));
}

QString FtpServerProcess::uploadDir() const
{
    return inFolder(QStringLiteral("root/upload"));
}
