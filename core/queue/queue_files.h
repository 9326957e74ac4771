#pragma once
// What the queue asks of the file system: whether a dropped name may enter the queue, and the
// size that the grid shows for a queued file. Failures to read a size are the run-time I/O
// error (EInOutError), raised at once, so the grid can report the file and stop there.
#include <QString>
#include <QtGlobal>

// A dropped name is queued when its attributes can be read and it is not a folder. Names are
// taken whole, however long; a folder is skipped as a whole, nothing inside it is looked at.
bool isQueueableDrop(const QString& path);

// Opens the file for reading only, takes its 64-bit length and closes it again.
// A file that cannot be opened raises EInOutError: 2 "File not found" for a missing file,
// 5 "File access denied" for a refused one, and also for a folder, which has no length of its
// own. Special files (a named pipe, a device) are opened without waiting for a partner and
// report the length the system gives them.
qint64 queuedFileSize(const QString& path);
