#include "platform/errors/io_error.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/windows_api.h"
#else
#include <cerrno>
#include <cstring>
#endif

namespace errors {

#ifdef Q_OS_WIN
QString systemErrorText(int errnoValue)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(errnoValue), 0,
                                        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr)
        return QStringLiteral("Unknown error %1").arg(errnoValue);
    QString text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
    LocalFree(buffer);
    // The system's texts end in a full stop and a line break; the run time's messages, like
    // strerror's, end without them, so "<reason>" reads the same in every message built on it.
    while (!text.isEmpty() && (text.back().unicode() <= 0x20 || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}
#else
QString systemErrorText(int errnoValue)
{
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}
#endif

} // namespace errors

QString EInOutError::textFor(int code)
{
    switch (code) {
    case 2: return QStringLiteral("File not found");
    case 3: return QStringLiteral("Invalid filename");
    case 4: return QStringLiteral("Too many open files");
    case 5: return QStringLiteral("File access denied");
    case 100: return QStringLiteral("Read beyond end of file");
    case 101: return QStringLiteral("Disk full");
    case 106: return QStringLiteral("Invalid numeric input");
    default: return QStringLiteral("I/O error %1").arg(code);
    }
}

namespace errors {

#ifdef Q_OS_WIN
int ioErrorCodeFromErrno(int errnoValue)
{
    // GetLastError's codes are the run-time I/O error codes themselves (2 file not found,
    // 3 path not found, 5 access denied), so they pass through unchanged.
    return errnoValue;
}
#else
int ioErrorCodeFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case EISDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return 5;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return 101;
    // Raw errno values that would otherwise read as one of the named codes above
    // (EIO is 5, "File access denied"; EINTR is 4, "Too many open files") get the
    // Windows code for the same failure.
    case EIO: return 1117;  // ERROR_IO_DEVICE
    case EINTR: return 995; // ERROR_OPERATION_ABORTED
    default: return errnoValue;
    }
}
#endif

void raiseInOutError(int errnoValue)
{
    throw EInOutError(ioErrorCodeFromErrno(errnoValue));
}

} // namespace errors
