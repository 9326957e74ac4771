/*
 * Holds what both kinds of SFTP test server share, and the helpers that make and describe their
 * keys. start() only hands over to the chosen server class, while the address texts and the upload
 * path are put together from the virtual address(), port() and rootDir(). makeKey() and
 * fingerprintOf() go through runTool(), which turns a tool's failure or hang into an exception, so
 * they parse the output of successful runs alone.
 */
#include "support/sftp_test_server.h"

#include "support/proftpd_sftp_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace {

// "ssh-ed25519 AAAA... comment" -> "ssh-ed25519 AAAA..."
QString keyWithoutComment(const QString& publicLine)
{
    const QStringList parts = publicLine.trimmed().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts[0] + QLatin1Char(' ') + parts[1] : publicLine.trimmed();
}

} // namespace

std::unique_ptr<SftpTestServer> SftpTestServer::start(Kind kind, QString* whyNot)
{
    if (kind == Kind::Sshd)
        return SshdServer::start({}, whyNot);
    return ProftpdSftpServer::start(whyNot);
}

const char* SftpTestServer::passwordHash()
{
    return "$6$tervasksftp$5wSRsKuqmvktGz.aNFWhY.qWPo06dhmqNb8I38H/CeqZvi9XYqwdSzOx9LIsJil67NIl3cAZ.MgMIEelw3Jul0";
}

QString SftpTestServer::hostAndPort() const
{
    const QString a = address();
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "::1" with
    // 2222 gives "[::1]:2222".
    return a.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(a).arg(port()) : QStringLiteral("%1:%2").arg(a).arg(port());
}

QString SftpTestServer::server() const { return QStringLiteral("sftp://") + hostAndPort(); }

QString SftpTestServer::uploadDir() const { return QDir(rootDir()).filePath(uploadFolder()); }

QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(30000))
        throw std::runtime_error("cannot start " + program.toStdString());
    if (!input.isEmpty())
        tool.write(input);
    // This gives the tool an end of input, so one that reads stdin can finish instead of waiting
    // until the time limit.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        throw std::runtime_error(program.toStdString() + " did not finish within 30 s");
    }
    const QString output = QString::fromUtf8(tool.readAll());
    // The exit code has a meaning only after a normal exit, so a tool ended by a signal is caught
    // by its status first.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + output.toStdString());
    return output;
}

namespace sftp_test {

QString makeKey(const QString& path, const QString& type)
{
    runTool(QLatin1String(kSshKeygen),
            {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(), QStringLiteral("-C"),
             QStringLiteral("tervask-test"), QStringLiteral("-f"), path});
    return keyWithoutComment(readTextIfAny(path + QStringLiteral(".pub")));
}

QString fingerprintOf(const QString& publicKeyPath)
{
    const QString listed = runTool(QLatin1String(kSshKeygen), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                                QStringLiteral("sha256"), QStringLiteral("-f"), publicKeyPath});
    const QStringList fields = listed.split(QLatin1Char(' '));
    // In a listing such as "256 SHA256:abc name (ED25519)" the fingerprint is the second field;
    // the prefix check catches another layout.
    if (fields.size() < 2 || !fields[1].startsWith(QStringLiteral("SHA256:")))
        throw std::runtime_error("unexpected ssh-keygen -l output: " + listed.toStdString());
    return fields[1];
}

QString knownHostsLine(const QString& address, quint16 port, const QString& publicKey)
{
    // known_hosts puts brackets around a host with a non-default port, so unlike in hostAndPort()
    // an IPv4 address gets them too.
    return QStringLiteral("[%1]:%2 %3").arg(address).arg(port).arg(publicKey);
}

} // namespace sftp_test
