#pragma once
// Building command lines. A line is refused when an argument could end it early: CR, LF or NUL
// inside an argument would let it carry a second command.
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>

namespace ftp {

bool isSafeCommandArgument(const QString& argument);

// Throws EIdUnsafeArgument (naming only the verb) when the argument is not safe.
void requireSafeCommandArgument(const QString& verb, const QString& argument);

// The argument of PORT (RFC 959 4.1.2): "h1,h2,h3,h4,p1,p2", p1 the high byte of the port.
QString portArgument(const std::array<std::uint8_t, 4>& address, quint16 port);

// The argument of EPRT (RFC 2428) for an IPv6 address: "|2|<address>|<port>|".
QString eprtArgument(const QString& ipv6Address, quint16 port);

// The address and port of a 227 reply's text ("Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; the
// parentheses are optional, as servers differ). Nothing when no six numbers of 0..255 are found
// or the port is 0.
struct PassiveTarget {
    std::array<std::uint8_t, 4> address{};
    quint16 port = 0;
};
std::optional<PassiveTarget> parsePasvReply(const QString& text);

// The port of a 229 reply's text ("Entering Extended Passive Mode (|||port|)", any delimiter
// character as RFC 2428 allows). Nothing when there is none or it is 0.
std::optional<quint16> parseEpsvReply(const QString& text);

// The name a server chose for a file stored with STOU, from the text of a reply to it: a line
// "FILE: <name>" (RFC 1123 4.1.2.9, in the go-ahead 125/150) or "... (unique file name:<name>)"
// (in the final reply). Nothing when no line names one, or when the name is empty or holds a
// slash or a backslash: only a plain name in the current folder tells where the file is.
std::optional<QString> parseStoredName(const QString& text);

} // namespace ftp
