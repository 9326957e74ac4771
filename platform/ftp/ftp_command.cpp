#include "platform/ftp/ftp_command.h"

#include "platform/ftp/id_exception.h"

namespace ftp {

bool isSafeCommandArgument(const QString& argument)
{
    for (QChar c : argument) {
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
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(address[0])
        .arg(address[1])
        .arg(address[2])
        .arg(address[3])
        .arg(port >> 8)
        .arg(port & 0xFF);
}

} // namespace ftp
