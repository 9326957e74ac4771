/*
 * Reads one regular file, through a Win32 handle or a POSIX descriptor depending on the platform.
 * A constructor either ends with an open file and its size or throws with nothing left open, so
 * the other methods use the handle without checking it. The system keeps the read position in that
 * handle: read goes on where the last seek or read ended, and stamp does not move it.
 */
#include "platform/files/local_file.h"

#include "platform/errors/exception.h"
#include "platform/errors/local_file_errors.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <algorithm>

#include "platform/windows_api.h"
#else
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

LocalFile::LocalFile(const QString& path) : path_(path)
{
    const QString native = QDir::toNativeSeparators(path);
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: it fails as access denied.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw EFOpenError(path, errors::systemErrorText(static_cast<int>(GetLastError())));
    // A pipe, a console or a device could block a read without end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        throw EIdNotRegularFile(path);
    }
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(file, &size)) {
        // Saved first, since CloseHandle may replace the thread's last error.
        const DWORD failure = GetLastError();
        CloseHandle(file);
        throw EFOpenError(path, errors::systemErrorText(static_cast<int>(failure)));
    }
    // Stored last: no destructor runs for a constructor that throws, so the failure paths above
    // close the local handle themselves.
    handle_ = file;
    size_ = size.QuadPart;
}

LocalFile::~LocalFile()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

void LocalFile::seek(qint64 offset)
{
    LARGE_INTEGER distance {};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN))
        throw EIdFileReadError(path_, errors::systemErrorText(static_cast<int>(GetLastError())));
}

LocalFileStamp LocalFile::stamp() const
{
    LARGE_INTEGER size {};
    FILETIME written {};
    if (!GetFileSizeEx(handle_, &size) || !GetFileTime(handle_, nullptr, nullptr, &written))
        throw EIdFileReadError(path_, errors::systemErrorText(static_cast<int>(GetLastError())));
    // FILETIME counts 100 ns steps since 1601-01-01.
    const qint64 ticks = (static_cast<qint64>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // Milliseconds from 1601-01-01 to 1970-01-01. A file written one second into 1970 has
    // 116444736010000000 ticks; divided by 10000 that is 11644473601000, and the subtraction
    // leaves 1000.
    constexpr qint64 kEpochDifferenceMs = 11644473600000LL;
    return LocalFileStamp{size.QuadPart, ticks / 10000 - kEpochDifferenceMs};
}

std::size_t LocalFile::read(char* buffer, std::size_t capacity)
{
    // ReadFile counts in 32 bits. A plain cast would turn a capacity of exactly 4 GiB into 0, and
    // the result would look like the end of the file.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, wanted, &got, nullptr))
        throw EIdFileReadError(path_, errors::systemErrorText(static_cast<int>(GetLastError())));
    return got;
}

#else

LocalFile::LocalFile(const QString& path) : path_(path)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer, without end.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw EFOpenError(path, errors::systemErrorText(errno));
    struct stat info {};
    // Keeps the reason apart from errno, which close may overwrite. A folder opens without error
    // for reading, so it is turned away here with EISDIR.
    int failure = 0;
    if (::fstat(fd_, &info) != 0)
        failure = errno;
    else if (S_ISDIR(info.st_mode))
        failure = EISDIR;
    if (failure != 0) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(path, errors::systemErrorText(failure));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EIdNotRegularFile(path);
    }
    size_ = info.st_size;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

LocalFile::~LocalFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void LocalFile::seek(qint64 offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw EIdFileReadError(path_, errors::systemErrorText(errno));
}

LocalFileStamp LocalFile::stamp() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw EIdFileReadError(path_, errors::systemErrorText(errno));
    // 12 s and 345678901 ns give 12000 + 345 = 12345 ms; the rest of the nanoseconds is cut off.
    const qint64 modifiedMs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return LocalFileStamp{static_cast<qint64>(info.st_size), modifiedMs};
}

std::size_t LocalFile::read(char* buffer, std::size_t capacity)
{
    // A signal that arrives before any byte is read ends the call with EINTR, and only then is it
    // repeated. A short count is returned as it is.
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw EIdFileReadError(path_, errors::systemErrorText(errno));
    }
}

#endif
