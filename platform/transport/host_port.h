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
//   "sftp://ftp.example.org"       -> ftp.example.org, 22 (whatever the default port), SFTP
//   "sftp://[2001:db8::7]:2222"    -> 2001:db8::7, 2222, SFTP
// The scheme's letters may be in any case; one "/" may end a text with a scheme.
// Returns nothing for an empty host, an empty or non-numeric port, a port outside 1..65535,
// text after the closing bracket other than ":port", a text after a scheme that holds a path or
// another scheme ("ftp://host/dir"), and any text with a user name in it ("ftpes://user@host",
// "user:secret@host:21"): a host never holds '@', and the log must never carry a password.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace transport {

struct HostAndPort {
    QString host;
    quint16 port = 0;
    bool tls = false; // "ftpes://": AUTH TLS before the log-in, every data connection in TLS
    bool sftp = false; // "sftp://": SSH's file transfer instead of FTP (the FTP client refuses it)
    bool operator==(const HostAndPort&) const = default;
};

std::optional<HostAndPort> parseHostAndPort(const QString& typed, quint16 defaultPort);

// FTP's own port, the default of any other text.
inline constexpr quint16 kFtpDefaultPort = 21;
// SSH's own port, the default of an "sftp://" text.
inline constexpr quint16 kSftpDefaultPort = 22;

// True when the text starts with "sftp://" (any case): the upload goes over SFTP.
bool namesSftpServer(const QString& typed);

// The server text as a message may show it: the password of a user name typed in front of the
// host is replaced by "***" ("ftp://user:secret@host" -> "ftp://user:***@host"). Everything up
// to the last '@' counts as the user part, so a password holding '@' or ':' is hidden whole; a
// user part without a colon has no password and stays as typed.
QString maskServerPassword(const QString& typed);

} // namespace transport
