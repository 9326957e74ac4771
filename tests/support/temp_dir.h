#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QString>

QByteArray readWholeFile(const QString& path);
void writeWholeFile(const QString& path, const QByteArray& bytes);

// A server goes on writing what reached it after the client went away: the size of its copy
// once it has stopped growing (polled, at most 10 s).
qint64 settledFileSize(const QString& path);
