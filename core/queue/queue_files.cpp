#include "core/queue/queue_files.h"

#include "platform/errors/io_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // On the original platform a folder cannot be opened as a file at all: access denied.
    if (S_ISDIR(attributes.st_mode))
        raiseInOutError(EACCES);
    return static_cast<qint64>(attributes.st_size);
}
