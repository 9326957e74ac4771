#pragma once
// Splits the server text as the user typed it into a host and a port:
//   "ftp.example.org"        -> ftp.example.org, default port
//   "ftp.example.org:2121"   -> ftp.example.org, 2121
//   "192.0.2.7:2121"         -> 192.0.2.7, 2121
//   "[2001:db8::7]:2121"     -> 2001:db8::7, 2121
//   "[2001:db8::7]"          -> 2001:db8::7, default port
//   "2001:db8::7"            -> 2001:db8::7, default port (two colons or more: a bare IPv6
//                               address, which cannot carry a port without brackets)
//   "ftpes://ftp.example.org"      -> ftp.example.org, default port, explicit TLS
//   "ftpes://[2001:db8::7]:2121"   -> 2001:db8::7, 2121, explicit TLS
//   "ftp://ftp.example.org:2121"   -> ftp.example.org, 2121, plain (the same as without "ftp://")
// The scheme's letters may be in any case; one "/" may end a text with a scheme.
// Returns nothing for an empty host, an empty or non-numeric port, a port outside 1..65535,
// text after the closing bracket other than ":port", or a text after a scheme that holds a
// path, a user name or another scheme ("ftpes://user@host", "ftp://host/dir").
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ftp {

struct HostAndPort {
    QString host;
    quint16 port = 0;
    bool tls = false; // "ftpes://": AUTH TLS before the log-in, every data connection in TLS
    bool operator==(const HostAndPort&) const = default;
};

std::optional<HostAndPort> parseHostAndPort(const QString& typed, quint16 defaultPort);

} // namespace ftp
