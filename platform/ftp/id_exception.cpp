/*
 * Turns a socket error number into an English sentence and wraps both in an exception. The
 * constructor gets its wording from socketErrorText, which looks first among the platform's socket
 * codes, then among the name lookup codes that both builds share, and leaves the rest to the
 * system's own message. A condition listed for both platforms reads the same on each; only its
 * number differs.
 */
#include "platform/ftp/id_exception.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/windows_api.h"
#include <winsock2.h>
#else
#include <cerrno>
#include <cstring>
#endif

// The message has two lines: on Linux, 111 gives "Socket Error # 111", then "Connection refused."
// below it. The text is filled in last, so a percent sign in a system message is not taken for a
// place marker. LastError keeps the bare number, so that a handler can branch on it without
// parsing the message.
EIdSocketError::EIdSocketError(int lastError)
    : EIdException(QStringLiteral("Socket Error # %1\r\n%2").arg(lastError).arg(socketErrorText(lastError)))
    , LastError(lastError)
{
}

// Returns the sentence alone, without the number, and ends it with a full stop on every path.
QString socketErrorText(int lastError)
{
    switch (lastError) {
#ifdef Q_OS_WIN
    // Winsock numbers its errors apart from the C library's errno values.
    case WSAEINTR: return QStringLiteral("Interrupted system call.");
    case WSAEBADF: return QStringLiteral("Bad file number.");
    case WSAEACCES: return QStringLiteral("Access denied.");
    case WSAEFAULT: return QStringLiteral("Buffer fault.");
    case WSAEINVAL: return QStringLiteral("Invalid argument.");
    case WSAEMFILE: return QStringLiteral("Too many open files.");
    // A non-blocking connect that has only just started reports this code on Windows, where POSIX
    // systems report EINPROGRESS, so the same state reads differently on the two.
    case WSAEWOULDBLOCK: return QStringLiteral("Operation would block.");
    case WSAEINPROGRESS: return QStringLiteral("Operation now in progress.");
    case WSAEALREADY: return QStringLiteral("Operation already in progress.");
    case WSAENOTSOCK: return QStringLiteral("Socket operation on non-socket.");
    case WSAEDESTADDRREQ: return QStringLiteral("Destination address required.");
    case WSAEMSGSIZE: return QStringLiteral("Message too long.");
    case WSAEPROTOTYPE: return QStringLiteral("Protocol wrong type for socket.");
    case WSAENOPROTOOPT: return QStringLiteral("Bad protocol option.");
    case WSAEPROTONOSUPPORT: return QStringLiteral("Protocol not supported.");
    case WSAESOCKTNOSUPPORT: return QStringLiteral("Socket type not supported.");
    case WSAEOPNOTSUPP: return QStringLiteral("Operation not supported on socket.");
    case WSAEPFNOSUPPORT: return QStringLiteral("Protocol family not supported.");
    case WSAEAFNOSUPPORT: return QStringLiteral("Address family not supported by protocol family.");
    case WSAEADDRINUSE: return QStringLiteral("Address already in use.");
    case WSAEADDRNOTAVAIL: return QStringLiteral("Cannot assign requested address.");
    case WSAENETDOWN: return QStringLiteral("Network is down.");
    case WSAENETUNREACH: return QStringLiteral("Network is unreachable.");
    case WSAENETRESET: return QStringLiteral("Net dropped connection or reset.");
    // This end gave the connection up, for instance because sent data went unacknowledged; the
    // reset below comes from the other end.
    case WSAECONNABORTED: return QStringLiteral("Software caused connection abort.");
    case WSAECONNRESET: return QStringLiteral("Connection reset by peer.");
    case WSAENOBUFS: return QStringLiteral("No buffer space available.");
    case WSAEISCONN: return QStringLiteral("Socket is already connected.");
    case WSAENOTCONN: return QStringLiteral("Socket is not connected.");
    case WSAESHUTDOWN: return QStringLiteral("Cannot send or receive after socket is closed.");
    case WSAETOOMANYREFS: return QStringLiteral("Too many references, cannot splice.");
    case WSAETIMEDOUT: return QStringLiteral("Connection timed out.");
    case WSAECONNREFUSED: return QStringLiteral("Connection refused.");
    case WSAELOOP: return QStringLiteral("Too many levels of symbolic links.");
    case WSAENAMETOOLONG: return QStringLiteral("File name too long.");
    case WSAEHOSTDOWN: return QStringLiteral("Host is down.");
    case WSAEHOSTUNREACH: return QStringLiteral("No route to host.");
#else
    // These sentences repeat the Winsock half word for word, so a change of wording there belongs
    // here too.
    case EINTR: return QStringLiteral("Interrupted system call.");
    case EBADF: return QStringLiteral("Bad file number.");
    case EACCES: return QStringLiteral("Access denied.");
    case EFAULT: return QStringLiteral("Buffer fault.");
    case EINVAL: return QStringLiteral("Invalid argument.");
    case EMFILE: return QStringLiteral("Too many open files.");
    // Sending on a connection already shut down for sending gives EPIPE on POSIX systems. Winsock
    // reports WSAESHUTDOWN for that, so its half has no matching case.
    case EPIPE: return QStringLiteral("Broken pipe.");
    // EAGAIN has the same value on Linux, and two equal case labels do not compile, so it cannot
    // be listed beside this one there.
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
#endif
    // These codes come from looking up a host name, not from a socket call. They stand after the
    // #endif so that both builds share them, and their values must differ from every case above or
    // the switch does not compile.
    case socket_error::HostNotFound: return QStringLiteral("Host not found.");
    case socket_error::TryAgain: return QStringLiteral("Non-authoritative host not found.");
    case socket_error::NoRecovery: return QStringLiteral("This is a non-recoverable error.");
    case socket_error::NoData: return QStringLiteral("Valid name, no data record of requested type.");
    // Leaves the switch without an answer, so that an unlisted number reaches the system's wording
    // below.
    default: break;
    }
    // Anything rarer keeps the system's own wording, shaped like the texts above.
#ifdef Q_OS_WIN
    return systemErrorText(lastError) + QLatin1Char('.');
#else
    // strerror answers in the locale's encoding and may reuse its buffer on the next call, so the
    // text is converted and copied at once. On Linux, EDQUOT has no case above and becomes "Disk
    // quota exceeded" plus the added full stop.
    return QString::fromLocal8Bit(std::strerror(lastError)) + QLatin1Char('.');
#endif
}
