#pragma once
// The exception family of both transports, FTP and SFTP. Every failure of a connection, a
// command or a transfer is an EIdException whose Message() is the exact text the status log
// shows; the subclasses let a caller or a test tell the situations apart without parsing texts.
// The base and the local file's members of the family (platform/errors/local_file_errors.h) are
// declared with the other errors and come with this header. A local file that cannot be opened
// for a store is deliberately NOT part of the family (it is an EFOpenError).
//
// No message of this family ever contains the log-in password.
#include "platform/errors/local_file_errors.h"
#include "platform/errors/transport_error.h"
#include "platform/transport/host_port.h"
#include "platform/transport/transfer_status_texts.h"

#include <QString>

// The server refused a command: the message is every line of its reply without the first four
// characters (code and separator), each line followed by CR LF.
class EIdReplyRFCError : public EIdException {
public:
    EIdReplyRFCError(int replyCode, const QString& replyText)
        : EIdException(replyText), ErrorCode(replyCode) {}
    // 421 while connecting (pyftpdlib, vsftpd and pure-ftpd greet a client beyond their limit
    // so), or 530 with words of a limit (proftpd's "maximum number of clients").
    bool connectionLimit() const override;
    const int ErrorCode;
};

// "Socket Error # <n>" CR LF <short English text>; see transport::socketErrorText() for the numbers.
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(int lastError);
    const int LastError;
};

// The server closed the connection, or the transfer was aborted and the client wrote again.
class EIdConnClosedGracefully : public EIdException {
public:
    EIdConnClosedGracefully() : EIdException(QStringLiteral("Connection Closed Gracefully.")) {}
};

// A write on a control connection that had already been closed (by the server or after a failure).
class EIdClosedSocket : public EIdException {
public:
    EIdClosedSocket() : EIdException(ftp_status::kDisconnected) {}
};

// An operation on a connection that was never opened or was disconnected.
class EIdNotConnected : public EIdException {
public:
    EIdNotConnected() : EIdException(QStringLiteral("Not Connected")) {}
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected() : EIdException(QStringLiteral("Already connected.")) {}
};

// A deadline passed. The message says which wait it was.
class EIdTimeout : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdConnectTimeout : public EIdTimeout {
public:
    EIdConnectTimeout() : EIdTimeout(QStringLiteral("Connect timed out.")) {}
};

class EIdReadTimeout : public EIdTimeout {
public:
    EIdReadTimeout() : EIdTimeout(QStringLiteral("Read timed out.")) {}
};

class EIdWriteTimeout : public EIdTimeout {
public:
    EIdWriteTimeout() : EIdTimeout(QStringLiteral("Write timed out.")) {}
};

class EIdHostRequired : public EIdException {
public:
    EIdHostRequired() : EIdException(QStringLiteral("A host is required.")) {}
};

// The host text has a form that names no host and port ("host:", "host:99999", "[::1]x",
// "ftp://user:secret@host"). The text is shown as typed except a password in it.
class EIdInvalidHost : public EIdException {
public:
    explicit EIdInvalidHost(const QString& typed)
        : EIdException(QStringLiteral("Invalid host \"%1\".").arg(transport::maskServerPassword(typed))) {}
};

// A command argument holds CR, LF or NUL, which would let it smuggle a second command onto the
// wire. Only the command's verb is named: the argument may be the password.
class EIdUnsafeArgument : public EIdException {
public:
    explicit EIdUnsafeArgument(const QString& verb)
        : EIdException(QStringLiteral("The argument of %1 contains a line break or a NUL character "
                                      "and was not sent.").arg(verb)) {}
};

// The server's reply does not follow RFC 959 (no three-digit code, or an endless line).
class EIdInvalidReply : public EIdException {
public:
    EIdInvalidReply() : EIdException(QStringLiteral("Invalid reply from the server.")) {}
};

// A remote name or folder with a character that Windows-1251 has no byte for: sent as '?', two
// different names could land on the same file on the server, so it is not sent at all.
class EIdUnencodableName : public EIdException {
public:
    explicit EIdUnencodableName(const QString& name)
        : EIdException(QStringLiteral("The name \"%1\" cannot be written in Windows-1251 and was not sent.").arg(name)) {}
};

// Connect, ChangeDir, Put or Disconnect called from inside a callback of a running operation.
class EIdBusy : public EIdException {
public:
    EIdBusy() : EIdException(QStringLiteral("The FTP client is busy with another operation.")) {}
};

namespace transport {

// The short English text of a socket error number: errno values of the system's socket layer
// (Winsock's own codes on Windows), and 11001..11004 for name-lookup failures (the resolver's
// h_errno codes offset by 11000, as Winsock numbers them, so they cannot collide with an errno
// value).
QString socketErrorText(int lastError);

} // namespace transport

namespace socket_error {
constexpr int HostNotFound = 11001;
constexpr int TryAgain = 11002;
constexpr int NoRecovery = 11003;
constexpr int NoData = 11004;
} // namespace socket_error
