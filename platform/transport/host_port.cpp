#include "platform/transport/host_port.h"

namespace transport {

namespace {

std::optional<quint16> parsePort(const QString& text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

std::optional<HostAndPort> parseAuthority(const QString& typed, quint16 defaultPort);

} // namespace

std::optional<HostAndPort> parseHostAndPort(const QString& typed, quint16 defaultPort)
{
    static const QString kTls = QStringLiteral("ftpes://");
    static const QString kPlain = QStringLiteral("ftp://");
    static const QString kSftp = QStringLiteral("sftp://");
    const bool tls = typed.startsWith(kTls, Qt::CaseInsensitive);
    const bool plain = !tls && typed.startsWith(kPlain, Qt::CaseInsensitive);
    const bool sftp = !tls && !plain && namesSftpServer(typed);
    // A user name (and password) in front of the host is never taken, with or without a scheme.
    if (typed.contains(QLatin1Char('@')))
        return std::nullopt;
    if (!tls && !plain && !sftp)
        return parseAuthority(typed, defaultPort);

    QString authority = typed.mid(tls ? kTls.size() : sftp ? kSftp.size() : kPlain.size());
    if (authority.endsWith(QLatin1Char('/')))
        authority.chop(1);
    // Only a host and a port may follow the scheme: no path, no second scheme.
    if (authority.contains(QLatin1Char('/')))
        return std::nullopt;
    std::optional<HostAndPort> result = parseAuthority(authority, sftp ? kSftpDefaultPort : defaultPort);
    if (result) {
        result->tls = tls;
        result->sftp = sftp;
    }
    return result;
}

bool namesSftpServer(const QString& typed)
{
    return typed.startsWith(QStringLiteral("sftp://"), Qt::CaseInsensitive);
}

QString maskServerPassword(const QString& typed)
{
    const qsizetype at = typed.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return typed;
    const qsizetype schemeEnd = typed.indexOf(QStringLiteral("://"));
    const qsizetype userStart = schemeEnd >= 0 && schemeEnd < at ? schemeEnd + 3 : 0;
    const qsizetype colon = typed.indexOf(QLatin1Char(':'), userStart);
    if (colon < 0 || colon > at)
        return typed;
    return typed.left(colon + 1) + QStringLiteral("***") + typed.mid(at);
}

namespace {

std::optional<HostAndPort> parseAuthority(const QString& typed, quint16 defaultPort)
{
    if (typed.isEmpty())
        return std::nullopt;

    if (typed.startsWith(QLatin1Char('['))) {
        const qsizetype close = typed.indexOf(QLatin1Char(']'));
        if (close <= 1)
            return std::nullopt;
        const QString host = typed.mid(1, close - 1);
        const QString rest = typed.mid(close + 1);
        if (rest.isEmpty())
            return HostAndPort{host, defaultPort};
        if (!rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        const auto port = parsePort(rest.mid(1));
        if (!port)
            return std::nullopt;
        return HostAndPort{host, *port};
    }

    const qsizetype colons = typed.count(QLatin1Char(':'));
    if (colons == 0)
        return HostAndPort{typed, defaultPort};
    if (colons > 1)
        return HostAndPort{typed, defaultPort};

    const qsizetype colon = typed.indexOf(QLatin1Char(':'));
    const QString host = typed.left(colon);
    const auto port = parsePort(typed.mid(colon + 1));
    if (host.isEmpty() || !port)
        return std::nullopt;
    return HostAndPort{host, *port};
}

} // namespace

} // namespace transport
