#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QString>

#include <optional>

QByteArray readWholeFile(const QString& path);
// A server's log or key file as text; empty when it is not there (yet).
QString readTextIfAny(const QString& path);
void writeWholeFile(const QString& path, const QByteArray& bytes);

// A server goes on writing what reached it after the client went away: the size of its copy
// once no process holds the file open any more (the server has ended the transfer and closed
// it), or nothing when that has not happened within 30 s.
std::optional<qint64> sizeOnceClosed(const QString& path);

// Waits (polled, at most 10 s) until the file holds at least `size` bytes: a server's copy that
// has taken something of a store before the test cuts it.
void waitForFileSize(const QString& path, qint64 size);

// A QTemporaryDir template for a folder that holds Unix sockets: a socket's whole path must fit
// in 107 bytes, so a long TMPDIR gives way to /tmp there.
QString socketDirTemplate();
