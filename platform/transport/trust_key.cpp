#include "platform/transport/trust_key.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace transport {

QString trustKey(const QString& host, quint16 port)
{
    // Only an IPv6 address holds a colon, and its text has many spellings ("0::1", "::1").
    if (host.contains(QLatin1Char(':'))) {
        const QHostAddress address(host);
        const QString text = address.protocol() == QAbstractSocket::IPv6Protocol ? address.toString() : host.toLower();
        return QStringLiteral("[%1]:%2").arg(text).arg(port);
    }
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
