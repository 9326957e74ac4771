#include "platform/errors/io_error.h"

#include <cerrno>
#include <cstring>

QString systemErrorText(int errnoValue)
{
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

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

void raiseInOutError(int errnoValue)
{
    throw EInOutError(ioErrorCodeFromErrno(errnoValue));
}
