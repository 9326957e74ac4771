/*
 * Builds the arguments of FTP commands and takes addresses, ports and file names out of reply
 * texts. The parsers give nothing when a text does not fit, so callers must handle an empty
 * result.
 */
#include "platform/ftp/ftp_command.h"

#include "platform/transport/id_exception.h"

#include <QRegularExpression>

namespace ftp {

bool isSafeCommandArgument(const QString& argument)
{
    for (QChar c : argument) {
        // A command ends at its line break, so a break inside an argument would make the rest a
        // second command.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(u'\0'))
            return false;
    }
    return true;
}

void requireSafeCommandArgument(const QString& verb, const QString& argument)
{
    if (!isSafeCommandArgument(argument))
        throw EIdUnsafeArgument(verb);
}

QString portArgument(const std::array<std::uint8_t, 4>& address, quint16 port)
{
    // The port goes out as high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(address[0])
        .arg(address[1])
        .arg(address[2])
        .arg(address[3])
        .arg(port >> 8)
        .arg(port & 0xFF);
}

QString eprtArgument(const QString& ipv6Address, quint16 port)
{
    return QStringLiteral("|2|%1|%2|").arg(ipv6Address).arg(port);
}

std::optional<PassiveTarget> parsePasvReply(const QString& text)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch match = numbers.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    int n[6];
    for (int i = 0; i < 6; ++i) {
        n[i] = match.captured(i + 1).toInt();
        // Three digits can reach 999, but each number has to fit a byte.
        if (n[i] > 255)
            return std::nullopt;
    }
    PassiveTarget target;
    for (int i = 0; i < 4; ++i)
        target.address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n[i]);
    target.port = static_cast<quint16>(n[4] * 256 + n[5]);
    if (target.port == 0)
        return std::nullopt;
    return target;
}

std::optional<quint16> parseEpsvReply(const QString& text)
{
    // The delimiter may be any printable ASCII character but must be the same in all four places:
    // "(|||50000|)" gives 50000.
    static const QRegularExpression port(QStringLiteral("\\(([!-~])\\1\\1(\\d{1,5})\\1\\)"));
    const QRegularExpressionMatch match = port.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int value = match.captured(2).toInt();
    // Five digits can reach 99999, so the range is checked before narrowing.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

std::optional<QString> parseStoredName(const QString& text)
{
    static const QString kFile = QStringLiteral("FILE: ");
    static const QString kUnique = QStringLiteral("(unique file name:");
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        QString name;
        if (line.startsWith(kFile)) {
            name = line.mid(kFile.size());
        } else {
            const qsizetype from = line.indexOf(kUnique);
            // The last parenthesis closes the text, so "(unique file name: a(1).txt)" gives
            // "a(1).txt".
            const qsizetype to = line.lastIndexOf(QLatin1Char(')'));
            const qsizetype start = from + kUnique.size();
            if (from < 0 || to < start)
                continue;
            name = line.mid(start, to - start).trimmed();
        }
        // A name with a path separator is passed over and the search goes on with the next line.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')))
            return name;
    }
    return std::nullopt;
}

} // namespace ftp
