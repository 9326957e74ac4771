#include "platform/ini/whole_file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QDir>

#include <algorithm>

#include "platform/windows_api.h"
#else
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
bool syncToDisk(QFile& file)
{
    return ::fsync(file.handle()) == 0;
}
#endif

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

#ifdef Q_OS_WIN
// QFile cannot flush to the disk here (its handle() is a descriptor of Qt's C run time, not
// ours), so the rewrite goes through a Win32 handle of its own.
bool rewriteInPlace(const QString& path, const QByteArray& contents)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const QString native = QDir::toNativeSeparators(path);
    // Opened without truncation, so a file that refuses the write is not emptied on the way.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool done = true;
    const char* next = contents.constData();
    qsizetype left = contents.size();
    while (done && left > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
        done = WriteFile(file, next, chunk, &written, nullptr) && written > 0;
        next += written;
        left -= written;
    }
    done = done && SetEndOfFile(file) && FlushFileBuffers(file);
    CloseHandle(file);
    return done;
}
#else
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
#endif

} // namespace

bool replaceWholeFile(const QString& path, const QByteArray& contents)
{
    bool couldNotStart = false;
    if (replaceThroughTemporaryFile(path, contents, &couldNotStart))
        return true;
    return couldNotStart && rewriteInPlace(path, contents);
}
