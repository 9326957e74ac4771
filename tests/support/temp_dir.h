#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QString>

QByteArray readWholeFile(const QString& path);
void writeWholeFile(const QString& path, const QByteArray& bytes);
