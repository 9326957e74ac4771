#pragma once
// Splits the server text as the user typed it into a host and a port:
//   "ftp.example.org"        -> ftp.example.org, default port
//   "ftp.example.org:2121"   -> ftp.example.org, 2121
//   "192.0.2.7:2121"         -> 192.0.2.7, 2121
//   "[2001:db8::7]:2121"     -> 2001:db8::7, 2121
//   "[2001:db8::7]"          -> 2001:db8::7, default port
//   "2001:db8::7"            -> 2001:db8::7, default port (two colons or more: a bare IPv6
//                               address, which cannot carry a port without brackets)
// Returns nothing for an empty host, an empty or non-numeric port, a port outside 1..65535,
// or text after the closing bracket other than ":port".
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ftp {

struct HostAndPort {
    QString host;
    quint16 port = 0;
    bool operator==(const HostAndPort&) const = default;
};

std::optional<HostAndPort> parseHostAndPort(const QString& typed, quint16 defaultPort);

} // namespace ftp
