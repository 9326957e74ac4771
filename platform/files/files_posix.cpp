// The POSIX side of platform/files.
#include "platform/files/files.h"

#ifndef Q_OS_WIN

#include "platform/errors/io_error.h"

#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace files {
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
        // A file that takes nothing would keep this loop going for ever.
        if (written == 0)
            return ENOSPC;
        next += written;
        left -= written;
    }
    return 0;
}

int openExclusive(const QByteArray& name, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct Outcome {
    int error = 0;
    bool created = false; // false: the name could not be created at all
};

// Creates the name (it must not exist), writes the bytes, puts them on the disk and closes the
// file; a file that could not be completed is removed again. `exactMode` overrides the umask.
Outcome createDirect(const QByteArray& name, const QByteArray& bytes, mode_t mode, std::optional<mode_t> exactMode)
{
    const int fd = openExclusive(name, mode);
    if (fd < 0)
        return {errno, false};
    int failure = 0;
    if (exactMode && ::fchmod(fd, *exactMode) != 0)
        failure = errno;
    if (failure == 0)
        failure = writeAll(fd, bytes);
    // A replacement is renamed over the old file next; it must be on the disk first, or a crash
    // could leave an empty file in place of the old one.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0)
        ::unlink(name.constData());
    return {failure, true};
}

// A name beside `path` in the same folder, so that link() and rename() stay on one file system.
QString temporaryNameBeside(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return path.left(slash + 1) + u'.' + path.mid(slash + 1)
        + QStringLiteral("-%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Creates a new file under a temporary name beside `path`; retries names that are taken.
Outcome createBeside(const QString& path, const QByteArray& bytes, mode_t mode, std::optional<mode_t> exactMode,
                     QByteArray* temporary)
{
    Outcome outcome{kNameTaken, false};
    for (int attempt = 0; attempt < 100 && !outcome.created && outcome.error == kNameTaken; ++attempt) {
        *temporary = QFile::encodeName(temporaryNameBeside(path));
        outcome = createDirect(*temporary, bytes, mode, exactMode);
    }
    return outcome;
}

// Opened without truncation, so a file that refuses the write is not emptied on the way.
bool rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    struct stat attributes {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        return false;
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool done = writeAll(fd, bytes) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0
        && ::fsync(fd) == 0;
    return ::close(fd) == 0 && done;
}

} // namespace

int createNewFile(const QString& path, const QByteArray& bytes, Access access)
{
    // 0666 lets the user's umask decide, as for any file the program creates.
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
    QByteArray temporary;
    const Outcome written = createBeside(path, bytes, mode, std::nullopt, &temporary);
    if (written.error != 0)
        return written.error;

    // link() gives the complete file its name only if no other process was quicker.
    const QByteArray target = QFile::encodeName(path);
    const int linked = ::link(temporary.constData(), target.constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked == 0)
        return 0;
    if (linkError == EEXIST)
        return kNameTaken;
    // A file system without hard links: create the file under its name directly instead.
    return createDirect(target, bytes, mode, std::nullopt).error;
}

int replaceWholeFile(const QString& path, const QByteArray& bytes)
{
    const QString target = linkTarget(path);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat attributes {};
    std::optional<mode_t> keptMode;
    if (::stat(targetName.constData(), &attributes) == 0 && S_ISREG(attributes.st_mode))
        keptMode = attributes.st_mode & 07777;

    QByteArray temporary;
    const Outcome written = createBeside(target, bytes, 0666, keptMode, &temporary);
    if (!written.created)
        return rewriteInPlace(target, bytes) ? 0 : written.error;
    if (written.error != 0)
        return written.error;
    if (std::rename(temporary.constData(), targetName.constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.constData());
        return renameError;
    }
    return 0;
}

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
        errors::raiseInOutError(errno);

    struct stat attributes {};
    const bool measured = ::fstat(fd, &attributes) == 0;
    const int measureError = errno;
    ::close(fd);
    if (!measured)
        errors::raiseInOutError(measureError);
    // A folder cannot be opened as a file on Windows at all (access denied); the same here.
    if (S_ISDIR(attributes.st_mode))
        errors::raiseInOutError(EACCES);
    return static_cast<qint64>(attributes.st_size);
}

QString fileNamePart(const QString& path)
{
    // A backslash or a colon is an ordinary character in a POSIX name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace files

#endif // Q_OS_WIN
