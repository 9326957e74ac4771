// The parts of platform/files that Qt carries out alike on every system: its separator and
// its file attributes already speak each system's rules.
#include "platform/files/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace files {

QString nativeFilePath(const QString& directory, const QString& fileName)
{
    const QString native = QDir::toNativeSeparators(directory);
    if (native.endsWith(QDir::separator()))
        return native + fileName;
    return native + QDir::separator() + fileName;
}

QString filePathIn(const QString& directory, const QString& fileName)
{
    return QDir(directory).filePath(fileName);
}

LocalFileStamp localFileStamp(const QString& path)
{
    QFileInfo info(path);
    // A resume compares the stamp taken when the store opens the file with one taken just
    // before its first byte goes out: a cached answer would hide a change between the two.
    info.setCaching(false);
    if (!info.exists() || !info.isFile())
        return {};
    return LocalFileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString linkTarget(const QString& path)
{
    QString target = path;
    // A loop of links ends somewhere instead of for ever.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

void removeFile(const QString& path)
{
    QFile::remove(path);
}

} // namespace files
