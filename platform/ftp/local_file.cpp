/*
 * Gives one local file as a stream of bytes: the constructor opens it and notes its size, and
 * read() then hands out the next piece.
 */
#include "platform/ftp/local_file.h"

#include "platform/errors/exception.h"
#include "platform/ftp/id_exception.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LocalFile::LocalFile(const QString& path) : path_(path)
{
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw EFOpenError(path, systemErrorText(errno));
    struct stat info {};
    int failure = 0;
    // A read-only open succeeds on a directory, so it is turned away here.
    if (::fstat(fd_, &info) != 0)
        failure = errno;
    else if (S_ISDIR(info.st_mode))
        failure = EISDIR;
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (failure != 0) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(path, systemErrorText(failure));
    }
    size_ = info.st_size;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

LocalFile::~LocalFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t LocalFile::read(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        // Zero means the end of the file.
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw EIdFileReadError(path_, systemErrorText(errno));
    }
}
