#pragma once
// Building command lines. Like ftplib's putline, a line is refused when an argument could end it
// early: CR, LF or NUL inside an argument would let it carry a second command.
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>

namespace ftp {

bool isSafeCommandArgument(const QString& argument);

// Throws EIdUnsafeArgument (naming only the verb) when the argument is not safe.
void requireSafeCommandArgument(const QString& verb, const QString& argument);

// The argument of PORT (RFC 959 4.1.2): "h1,h2,h3,h4,p1,p2", p1 the high byte of the port.
QString portArgument(const std::array<std::uint8_t, 4>& address, quint16 port);

} // namespace ftp
