/*
 * File helpers for tests: whole-file reads and writes, and waits for a file that another process
 * is writing. The waits poll with short sleeps and give up after a fixed time, so a stuck writer
 * cannot hang a test for good.
 */
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <stdexcept>

#include <sys/stat.h>

QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

// Unlike readWholeFile(), gives an empty string when the file cannot be opened, so a log may be
// read before it exists.
QString readTextIfAny(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

namespace {

// True when some process has `path` open: a link in /proc/<pid>/fd leads to the same file.
// Processes whose descriptors cannot be read (another user's, without root) are not ours.
bool heldOpen(const QString& path)
{
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            // stat() follows the link to the open file itself. Device and inode together identify
            // it, whatever path it was opened by.
            if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &open) == 0
                && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
                return true;
        }
    }
    return false;
}

} // namespace

// Gives nullopt when the file is still open after 30 seconds. A missing file counts as closed,
// with size 0.
std::optional<qint64> sizeOnceClosed(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (heldOpen(path)) {
        if (waited.elapsed() > 30000)
            return std::nullopt;
        QThread::msleep(20);
    }
    return QFileInfo(path).size();
}

// Returns without a sign when 10 seconds pass, so the caller has to check the size itself.
void waitForFileSize(const QString& path, qint64 size)
{
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(path).size() < size && waited.elapsed() < 10000)
        QThread::msleep(10);
}

QString socketDirTemplate()
{
    // Room for the template's name and a socket name of up to 50 bytes inside it.
    const QString temp = QDir::tempPath();
    // A Linux socket path has 108 bytes with its final null: 40 for the folder, 15 for the
    // template, a slash and 50 for the name make 106, and the null 107.
    const QString base = QFile::encodeName(temp).size() <= 40 ? temp : QStringLiteral("/tmp");
    return base + QStringLiteral("/tervask-XXXXXX");
}
