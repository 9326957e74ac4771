#include "platform/ftp/id_exception.h"

#include <cerrno>
#include <cstring>

EIdSocketError::EIdSocketError(int lastError)
    : EIdException(QStringLiteral("Socket Error # %1\r\n%2").arg(lastError).arg(socketErrorText(lastError)))
    , LastError(lastError)
{
}

QString socketErrorText(int lastError)
{
    switch (lastError) {
    case EINTR: return QStringLiteral("Interrupted system call.");
    case EBADF: return QStringLiteral("Bad file number.");
    case EACCES: return QStringLiteral("Access denied.");
    case EFAULT: return QStringLiteral("Buffer fault.");
    case EINVAL: return QStringLiteral("Invalid argument.");
    case EMFILE: return QStringLiteral("Too many open files.");
    case EPIPE: return QStringLiteral("Broken pipe.");
    case EWOULDBLOCK: return QStringLiteral("Operation would block.");
    case EINPROGRESS: return QStringLiteral("Operation now in progress.");
    case EALREADY: return QStringLiteral("Operation already in progress.");
    case ENOTSOCK: return QStringLiteral("Socket operation on non-socket.");
    case EDESTADDRREQ: return QStringLiteral("Destination address required.");
    case EMSGSIZE: return QStringLiteral("Message too long.");
    case EPROTOTYPE: return QStringLiteral("Protocol wrong type for socket.");
    case ENOPROTOOPT: return QStringLiteral("Bad protocol option.");
    case EPROTONOSUPPORT: return QStringLiteral("Protocol not supported.");
    case ESOCKTNOSUPPORT: return QStringLiteral("Socket type not supported.");
    case EOPNOTSUPP: return QStringLiteral("Operation not supported on socket.");
    case EPFNOSUPPORT: return QStringLiteral("Protocol family not supported.");
    case EAFNOSUPPORT: return QStringLiteral("Address family not supported by protocol family.");
    case EADDRINUSE: return QStringLiteral("Address already in use.");
    case EADDRNOTAVAIL: return QStringLiteral("Cannot assign requested address.");
    case ENETDOWN: return QStringLiteral("Network is down.");
    case ENETUNREACH: return QStringLiteral("Network is unreachable.");
    case ENETRESET: return QStringLiteral("Net dropped connection or reset.");
    case ECONNABORTED: return QStringLiteral("Software caused connection abort.");
    case ECONNRESET: return QStringLiteral("Connection reset by peer.");
    case ENOBUFS: return QStringLiteral("No buffer space available.");
    case EISCONN: return QStringLiteral("Socket is already connected.");
    case ENOTCONN: return QStringLiteral("Socket is not connected.");
    case ESHUTDOWN: return QStringLiteral("Cannot send or receive after socket is closed.");
    case ETOOMANYREFS: return QStringLiteral("Too many references, cannot splice.");
    case ETIMEDOUT: return QStringLiteral("Connection timed out.");
    case ECONNREFUSED: return QStringLiteral("Connection refused.");
    case ELOOP: return QStringLiteral("Too many levels of symbolic links.");
    case ENAMETOOLONG: return QStringLiteral("File name too long.");
    case EHOSTDOWN: return QStringLiteral("Host is down.");
    case EHOSTUNREACH: return QStringLiteral("No route to host.");
    case socket_error::HostNotFound: return QStringLiteral("Host not found.");
    case socket_error::TryAgain: return QStringLiteral("Non-authoritative host not found.");
    case socket_error::NoRecovery: return QStringLiteral("This is a non-recoverable error.");
    case socket_error::NoData: return QStringLiteral("Valid name, no data record of requested type.");
    default: break;
    }
    // Anything rarer keeps the system's own wording, shaped like the texts above.
    return QString::fromLocal8Bit(std::strerror(lastError)) + QLatin1Char('.');
}
