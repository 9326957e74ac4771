#include "platform/transport/trust_key.h"

#include <QUrl>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>

namespace transport {

namespace {

// An IPv6 address in its canonical text (lower case, the longest run of zero groups as "::"),
// a zone ("%eth0") kept as typed; nothing when the text is no IPv6 address.
std::optional<QString> canonicalIpv6(const QString& text)
{
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    const QByteArray address = (percent < 0 ? text : text.left(percent)).toLatin1();
    unsigned char bytes[16];
    char canonical[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, address.constData(), bytes) != 1
        || !inet_ntop(AF_INET6, bytes, canonical, sizeof canonical))
        return std::nullopt;
    return QString::fromLatin1(canonical) + (percent < 0 ? QString() : text.mid(percent));
}

} // namespace

QString trustKey(const QString& host, quint16 port)
{
    // Only an IPv6 address holds a colon, and its text has many spellings ("0::1", "::1").
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(canonicalIpv6(host).value_or(host.toLower())).arg(port);
    QString name = host;
    while (name.size() > 1 && name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QByteArray ace = QUrl::toAce(name);
    if (!ace.isEmpty())
        name = QString::fromLatin1(ace);
    return QStringLiteral("%1:%2").arg(name.toLower()).arg(port);
}

std::optional<QString> trustKeyOf(const QString& stored)
{
    const QString text = stored.trimmed();
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;
    const bool digits = !portText.isEmpty() && portText.size() <= 5
        && std::all_of(portText.cbegin(), portText.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int port = digits ? portText.toInt() : 0;
    if (host.isEmpty() || port < 1 || port > 65535)
        return std::nullopt;
    return trustKey(host, static_cast<quint16>(port));
}

} // namespace transport
