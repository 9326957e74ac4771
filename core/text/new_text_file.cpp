#include "core/text/new_text_file.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <algorithm>

#include "platform/windows_api.h"
#else
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

static_assert(kNewTextFileExists == ERROR_FILE_EXISTS);

namespace {

DWORD writeAll(HANDLE file, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr))
            return GetLastError();
        // A file that takes nothing would keep this loop going for ever.
        if (written == 0)
            return ERROR_DISK_FULL;
        next += written;
        left -= written;
    }
    return ERROR_SUCCESS;
}

} // namespace

int writeNewTextFile(const QString& path, const QByteArray& bytes)
{
    const QString native = QDir::toNativeSeparators(path);
    const auto* name = reinterpret_cast<const wchar_t*>(native.utf16());
    // CREATE_NEW fails on any existing name, a link included, so nothing is ever followed.
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());

    DWORD failure = writeAll(file, bytes);
    // The log's replacement is moved over the old file next; it must be on the disk first,
    // or a crash could leave an empty log in place of the old one.
    if (failure == ERROR_SUCCESS && !FlushFileBuffers(file))
        failure = GetLastError();
    if (!CloseHandle(file) && failure == ERROR_SUCCESS)
        failure = GetLastError();
    if (failure != ERROR_SUCCESS)
        DeleteFileW(name);
    return static_cast<int>(failure);
}

#else

namespace {

int writeAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += written;
        left -= written;
    }
    return 0;
}

} // namespace

int writeNewTextFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        // 0666 lets the user's umask decide, as for any file the program creates.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;

    int failure = writeAll(fd, bytes);
    // The log's replacement is renamed over the old file next; it must be on the disk first,
    // or a crash could leave an empty log in place of the old one.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0)
        ::unlink(name.constData());
    return failure;
}

#endif
