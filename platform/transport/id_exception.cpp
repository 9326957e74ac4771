#include "platform/transport/id_exception.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/windows_api.h"
#include <winsock2.h>
#else
#include <cerrno>
#include <cstring>
#endif

EIdSocketError::EIdSocketError(int lastError)
    : EIdException(QStringLiteral("Socket Error # %1\r\n%2").arg(lastError).arg(transport::socketErrorText(lastError)))
    , LastError(lastError)
{
}

namespace {

struct SocketErrorText {
    int code;
    const char* text;
};

// The short texts of the socket errors users meet; anything rarer takes the system's wording.
constexpr SocketErrorText kSocketErrorTexts[] = {
#ifdef Q_OS_WIN
    // Winsock numbers its errors apart from the C library's errno values.
    {WSAEINTR, "Interrupted system call."},
    {WSAEBADF, "Bad file number."},
    {WSAEACCES, "Access denied."},
    {WSAEFAULT, "Buffer fault."},
    {WSAEINVAL, "Invalid argument."},
    {WSAEMFILE, "Too many open files."},
    {WSAEWOULDBLOCK, "Operation would block."},
    {WSAEINPROGRESS, "Operation now in progress."},
    {WSAEALREADY, "Operation already in progress."},
    {WSAENOTSOCK, "Socket operation on non-socket."},
    {WSAEDESTADDRREQ, "Destination address required."},
    {WSAEMSGSIZE, "Message too long."},
    {WSAEPROTOTYPE, "Protocol wrong type for socket."},
    {WSAENOPROTOOPT, "Bad protocol option."},
    {WSAEPROTONOSUPPORT, "Protocol not supported."},
    {WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {WSAEOPNOTSUPP, "Operation not supported on socket."},
    {WSAEPFNOSUPPORT, "Protocol family not supported."},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family."},
    {WSAEADDRINUSE, "Address already in use."},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address."},
    {WSAENETDOWN, "Network is down."},
    {WSAENETUNREACH, "Network is unreachable."},
    {WSAENETRESET, "Net dropped connection or reset."},
    {WSAECONNABORTED, "Software caused connection abort."},
    {WSAECONNRESET, "Connection reset by peer."},
    {WSAENOBUFS, "No buffer space available."},
    {WSAEISCONN, "Socket is already connected."},
    {WSAENOTCONN, "Socket is not connected."},
    {WSAESHUTDOWN, "Cannot send or receive after socket is closed."},
    {WSAETOOMANYREFS, "Too many references, cannot splice."},
    {WSAETIMEDOUT, "Connection timed out."},
    {WSAECONNREFUSED, "Connection refused."},
    {WSAELOOP, "Too many levels of symbolic links."},
    {WSAENAMETOOLONG, "File name too long."},
    {WSAEHOSTDOWN, "Host is down."},
    {WSAEHOSTUNREACH, "No route to host."},
#else
    {EINTR, "Interrupted system call."},
    {EBADF, "Bad file number."},
    {EACCES, "Access denied."},
    {EFAULT, "Buffer fault."},
    {EINVAL, "Invalid argument."},
    {EMFILE, "Too many open files."},
    {EPIPE, "Broken pipe."},
    {EWOULDBLOCK, "Operation would block."},
    {EINPROGRESS, "Operation now in progress."},
    {EALREADY, "Operation already in progress."},
    {ENOTSOCK, "Socket operation on non-socket."},
    {EDESTADDRREQ, "Destination address required."},
    {EMSGSIZE, "Message too long."},
    {EPROTOTYPE, "Protocol wrong type for socket."},
    {ENOPROTOOPT, "Bad protocol option."},
    {EPROTONOSUPPORT, "Protocol not supported."},
    {ESOCKTNOSUPPORT, "Socket type not supported."},
    {EOPNOTSUPP, "Operation not supported on socket."},
    {EPFNOSUPPORT, "Protocol family not supported."},
    {EAFNOSUPPORT, "Address family not supported by protocol family."},
    {EADDRINUSE, "Address already in use."},
    {EADDRNOTAVAIL, "Cannot assign requested address."},
    {ENETDOWN, "Network is down."},
    {ENETUNREACH, "Network is unreachable."},
    {ENETRESET, "Net dropped connection or reset."},
    {ECONNABORTED, "Software caused connection abort."},
    {ECONNRESET, "Connection reset by peer."},
    {ENOBUFS, "No buffer space available."},
    {EISCONN, "Socket is already connected."},
    {ENOTCONN, "Socket is not connected."},
    {ESHUTDOWN, "Cannot send or receive after socket is closed."},
    {ETOOMANYREFS, "Too many references, cannot splice."},
    {ETIMEDOUT, "Connection timed out."},
    {ECONNREFUSED, "Connection refused."},
    {ELOOP, "Too many levels of symbolic links."},
    {ENAMETOOLONG, "File name too long."},
    {EHOSTDOWN, "Host is down."},
    {EHOSTUNREACH, "No route to host."},
#endif
    // Name-lookup failures, numbered as Winsock numbers them on every system.
    {socket_error::HostNotFound, "Host not found."},
    {socket_error::TryAgain, "Non-authoritative host not found."},
    {socket_error::NoRecovery, "This is a non-recoverable error."},
    {socket_error::NoData, "Valid name, no data record of requested type."},
};

} // namespace

namespace transport {

QString socketErrorText(int lastError)
{
    for (const SocketErrorText& entry : kSocketErrorTexts) {
        if (entry.code == lastError)
            return QString::fromLatin1(entry.text);
    }
    // Anything rarer keeps the system's own wording, shaped like the texts above.
#ifdef Q_OS_WIN
    return errors::systemErrorText(lastError) + QLatin1Char('.');
#else
    return QString::fromLocal8Bit(std::strerror(lastError)) + QLatin1Char('.');
#endif
}

} // namespace transport

bool EIdReplyRFCError::connectionLimit() const
{
    if (ErrorCode == 421)
        return true;
    if (ErrorCode != 530)
        return false;
    static const char* const kLimitWords[] = {"maximum number", "too many", "connection limit", "limit reached"};
    const QString text = Message();
    for (const char* words : kLimitWords) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
