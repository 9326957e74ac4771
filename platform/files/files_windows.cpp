// The Windows side of platform/files.
#include "platform/files/files.h"

#ifdef Q_OS_WIN

#include "platform/errors/io_error.h"
#include "platform/windows_api.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

static_assert(files::kNameTaken == ERROR_FILE_EXISTS);

namespace files {
namespace {

std::wstring nativeName(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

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

struct Outcome {
    DWORD error = ERROR_SUCCESS;
    bool created = false; // false: the name could not be created at all
};

Outcome createDirect(const std::wstring& name, const QByteArray& bytes)
{
    // CREATE_NEW fails on any existing name, a link included, so nothing is ever followed.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {GetLastError(), false};
    DWORD failure = writeAll(file, bytes);
    // A replacement is moved over the old file next; it must be on the disk first, or a crash
    // could leave an empty file in place of the old one.
    if (failure == ERROR_SUCCESS && !FlushFileBuffers(file))
        failure = GetLastError();
    if (!CloseHandle(file) && failure == ERROR_SUCCESS)
        failure = GetLastError();
    if (failure != ERROR_SUCCESS)
        DeleteFileW(name.c_str());
    return {failure, true};
}

QString temporaryNameBeside(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.left(slash + 1) + u'.' + path.mid(slash + 1)
        + QStringLiteral("-%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Opened without truncation, so a file that refuses the write is not emptied on the way.
bool rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    if (!QFileInfo(path).isFile())
        return false;
    HANDLE file = CreateFileW(nativeName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool done = writeAll(file, bytes) == ERROR_SUCCESS && SetEndOfFile(file) && FlushFileBuffers(file);
    return CloseHandle(file) && done;
}

} // namespace

int createNewFile(const QString& path, const QByteArray& bytes, Access)
{
    // Windows gives a new file the folder's access rules; the owner-only keys live in DPAPI.
    return static_cast<int>(createDirect(nativeName(path), bytes).error);
}

int replaceWholeFile(const QString& path, const QByteArray& bytes)
{
    const QString target = linkTarget(path);
    std::wstring temporary;
    Outcome written{ERROR_FILE_EXISTS, false};
    for (int attempt = 0; attempt < 100 && !written.created && written.error == ERROR_FILE_EXISTS; ++attempt) {
        temporary = nativeName(temporaryNameBeside(target));
        written = createDirect(temporary, bytes);
    }
    if (!written.created)
        return rewriteInPlace(target, bytes) ? 0 : static_cast<int>(written.error);
    if (written.error != ERROR_SUCCESS)
        return static_cast<int>(written.error);
    // Unlike rename(), a plain move refuses an existing target; the write-through flag returns
    // only once the new name is on the disk.
    if (!MoveFileExW(temporary.c_str(), nativeName(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        DeleteFileW(temporary.c_str());
        return static_cast<int>(moveError);
    }
    return 0;
}

bool isQueueableDrop(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

qint64 queuedFileSize(const QString& path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: access denied (5), as
    // Windows reports it. A busy named pipe fails at once instead of waiting.
    HANDLE file = CreateFileW(nativeName(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        errors::raiseInOutError(static_cast<int>(GetLastError()));

    // A pipe or a device has no length of its own; POSIX reports 0 for them, and so does this.
    LARGE_INTEGER size {};
    const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
    const bool measured = !onDisk || GetFileSizeEx(file, &size) != FALSE;
    const DWORD measureError = GetLastError();
    CloseHandle(file);
    if (!measured)
        errors::raiseInOutError(static_cast<int>(measureError));
    return static_cast<qint64>(size.QuadPart);
}

QString fileNamePart(const QString& path)
{
    // Windows takes both slashes, and "C:name" names a file in drive C's current folder.
    const qsizetype separator = std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'), path.lastIndexOf(u':')});
    return path.mid(separator + 1);
}

} // namespace files

#endif // Q_OS_WIN
