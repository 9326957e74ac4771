#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QString>

QByteArray readWholeFile(const QString& path);
void writeWholeFile(const QString& path, const QByteArray& bytes);

// A server goes on writing what reached it after the client went away: the size of its copy
// once it has stopped growing (polled, at most 10 s).
qint64 settledFileSize(const QString& path);

// Waits (polled, at most 10 s) until the file holds at least `size` bytes: a server's copy that
// has taken something of a store before the test cuts it.
void waitForFileSize(const QString& path, qint64 size);
