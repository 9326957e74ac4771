#pragma once
// The one way the program writes a text file whole (the log's replacement, the description
// file's local copy): the file is created new, so nothing that already exists is ever opened,
// truncated or followed through a link, and a file that could not be written completely does
// not stay behind.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#endif

// What writeNewTextFile returns when the name is taken.
#ifdef Q_OS_WIN
inline constexpr int kNewTextFileExists = 80; // ERROR_FILE_EXISTS; <windows.h> stays out of here
#else
inline constexpr int kNewTextFileExists = EEXIST;
#endif

// Creates `path` (it must not exist yet), writes all bytes, flushes them to the disk and closes
// the file. Returns 0, or the system error number of the step that failed (errno; on Windows
// GetLastError's code): kNewTextFileExists when the name is taken. On a failure after creation
// the partial file is removed again.
int writeNewTextFile(const QString& path, const QByteArray& bytes);
