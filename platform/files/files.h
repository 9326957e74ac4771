#pragma once
// Every way the program writes a file whole, the file questions of the upload queue and of a
// resumed store, and the system's rules for file names, in one place, so the run and the windows
// need not know which system they run on. Writes never leave a half-written file behind: a new
// file appears under its name only once all its bytes are written and on the disk, and a
// replaced file keeps its old contents until the new ones take its place in one step.
//
// The write functions return 0 or the system's error number of the step that failed (errno; on
// Windows GetLastError's code), so each caller words the failure as its users expect.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#endif

// A local file's size and modification time: what tells a store that the file it goes on
// with is still the one whose first part the server holds.
struct LocalFileStamp {
    qint64 size = -1;        // -1: the file cannot be examined (missing, a folder, ...)
    qint64 modifiedMs = 0;   // milliseconds since the epoch

    bool valid() const { return size >= 0; }
    friend bool operator==(const LocalFileStamp&, const LocalFileStamp&) = default;
};

namespace files {

// What createNewFile returns when the name is taken.
#ifdef Q_OS_WIN
inline constexpr int kNameTaken = 80; // ERROR_FILE_EXISTS; <windows.h> stays out of here
#else
inline constexpr int kNameTaken = EEXIST;
#endif

enum class Access {
    Usual,     // as for any file the program creates: the user's umask decides
    OwnerOnly, // readable and writable by the owner alone from the first moment (POSIX)
};

// Creates `path`, which must not exist yet, with all the bytes. Nothing that exists is opened,
// truncated or followed through a link; the file appears whole (on POSIX it is written under a
// temporary name beside it and then linked to its name, where the file system allows links).
// kNameTaken when the name is taken.
int createNewFile(const QString& path, const QByteArray& bytes, Access access = Access::Usual);

// Puts the bytes in the place of `path` in one step: they go to a new file beside it, which
// takes the old file's permissions and then its name. A symbolic link is followed to the file
// it names. Where the folder refuses a new file but the file itself may be written, the file is
// rewritten in place instead (the only way left to store anything there; a failure part-way
// can then leave it changed). On a failure the first step's error is returned.
int replaceWholeFile(const QString& path, const QByteArray& bytes);

// A dropped name may enter the queue when its attributes can be read and it is not a folder.
// Names are taken whole, however long; a folder is skipped as a whole, nothing inside it is
// looked at.
bool isQueueableDrop(const QString& path);

// The size the queue shows for a file: opens it for reading only, takes its 64-bit length and
// closes it again. A file that cannot be opened raises EInOutError: 2 "File not found" for a
// missing file, 5 "File access denied" for a refused one, and also for a folder, which has no
// length of its own. Special files (a named pipe, a device) are opened without waiting for a
// partner and report the length the system gives them (0 for a pipe).
qint64 queuedFileSize(const QString& path);

// The file-name part of a path: everything behind its last separator ("/" on POSIX; a backslash,
// "/" or a drive's ":" on Windows), the whole text when it has none, empty when it ends in one.
QString fileNamePart(const QString& path);

// `fileName` in `directory`, written with the system's separators, for a file the user may be
// shown: a separator between them unless the directory already ends in one (a root such as "/").
QString nativeFilePath(const QString& directory, const QString& fileName);

// `fileName` in `directory` as the program itself names files: "/" between them.
QString filePathIn(const QString& directory, const QString& fileName);

// The size and modification time of a regular file, read afresh from the file system (nothing
// cached); an invalid stamp for anything else.
LocalFileStamp localFileStamp(const QString& path);

// The file `path` names once its symbolic links are followed (which need not exist): the file a
// replacement goes to, so that it keeps the link.
QString linkTarget(const QString& path);

// Removes a file the program made; a failure (the file is already gone) is ignored.
void removeFile(const QString& path);

} // namespace files
