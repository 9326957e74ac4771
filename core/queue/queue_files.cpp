#include "core/queue/queue_files.h"

#include "platform/errors/io_error.h"

#ifdef Q_OS_WIN
#include <QDir>

#include "platform/windows_api.h"
#else
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

bool isQueueableDrop(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(native.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

qint64 queuedFileSize(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: access denied (5), as
    // Windows reports it. A busy named pipe fails at once instead of waiting.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        raiseInOutError(static_cast<int>(GetLastError()));

    // A pipe or a device has no length of its own; POSIX reports 0 for them, and so does this.
    LARGE_INTEGER size {};
    const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
    const bool measured = !onDisk || GetFileSizeEx(file, &size) != FALSE;
    const DWORD measureError = GetLastError();
    CloseHandle(file);
    if (!measured)
        raiseInOutError(static_cast<int>(measureError));
    return static_cast<qint64>(size.QuadPart);
}

#else

bool isQueueableDrop(const QString& path)
{
    struct stat attributes {};
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        return false;
    return !S_ISDIR(attributes.st_mode);
}

qint64 queuedFileSize(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a named pipe would wait for a writer and freeze the window.
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        raiseInOutError(errno);

    struct stat attributes {};
    const bool measured = ::fstat(fd, &attributes) == 0;
    const int measureError = errno;
    ::close(fd);
    if (!measured)
        raiseInOutError(measureError);
    // On Windows a folder cannot be opened as a file at all (access denied); Linux behaves alike here.
    if (S_ISDIR(attributes.st_mode))
        raiseInOutError(EACCES);
    return static_cast<qint64>(attributes.st_size);
}

#endif
