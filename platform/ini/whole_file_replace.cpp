#include "platform/ini/whole_file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

bool syncToDisk(QFile& file)
{
#ifndef Q_OS_WIN
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

bool replaceThroughTemporaryFile(const QString& path, const QByteArray& contents, bool* couldNotStart)
{
    // QSaveFile writes beside the target, copies the old file's permissions to the new one,
    // follows a symbolic link to the file it names, and renames only when every byte is
    // written and flushed.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        *couldNotStart = true;
        return false;
    }
    *couldNotStart = false;
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool rewriteInPlace(const QString& path, const QByteArray& contents)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // Opened without truncation, so a file that refuses the write is not emptied on the way.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    if (file.write(contents) != contents.size())
        return false;
    if (!file.resize(contents.size()))
        return false;
    return file.flush() && syncToDisk(file);
}

} // namespace

bool replaceWholeFile(const QString& path, const QByteArray& contents)
{
    bool couldNotStart = false;
    if (replaceThroughTemporaryFile(path, contents, &couldNotStart))
        return true;
    return couldNotStart && rewriteInPlace(path, contents);
}
