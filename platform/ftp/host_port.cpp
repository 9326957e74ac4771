/*
 * Splits typed server text by its colons, once a leading bracket has been dealt with on its own. A
 * port that is written but bad rejects the whole text instead of falling back to the default.
 */
#include "platform/ftp/host_port.h"

namespace ftp {

namespace {

std::optional<quint16> parsePort(const QString& text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // toInt alone would let a sign or outer spaces through, as in "+21".
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace

std::optional<HostAndPort> parseHostAndPort(const QString& typed, quint16 defaultPort)
{
    if (typed.isEmpty())
        return std::nullopt;

    if (typed.startsWith(QLatin1Char('['))) {
        const qsizetype close = typed.indexOf(QLatin1Char(']'));
        // -1 means no closing bracket and 1 means "[]", an empty host. For "[::1]:21" close is 4,
        // so the host is the 3 characters from index 1.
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

} // namespace ftp
