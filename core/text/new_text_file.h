#pragma once
// The one way the program writes a text file whole (the log's replacement, the description
// file's local copy): the file is created new, so nothing that already exists is ever opened,
// truncated or followed through a link, and a file that could not be written completely does
// not stay behind.
#include <QByteArray>
#include <QString>

// Creates `path` (it must not exist yet), writes all bytes, flushes them to the disk and closes
// the file. Returns 0, or the system error number (errno) of the step that failed: EEXIST when
// the name is taken. On a failure after creation the partial file is removed again.
int writeNewTextFile(const QString& path, const QByteArray& bytes);
