#pragma once
// Fonts of the windows. The windows were laid out for "MS Sans Serif" and "Arial" at given pixel
// heights; where a family is not installed, the nearest installed sans-serif takes its place at
// the same pixel height, so every control keeps the room its layout gives it.
#include <QFont>
#include <QString>
#include <QStringList>

namespace forms {

QFont msSansSerifFont(int pixelHeight);
QFont arialFont(int pixelHeight);

// The first of the wanted families that is installed, else the first installed of the
// sans-serif stand-ins, else the wanted family itself (Qt's own matching then decides).
QString firstInstalledFamily(const QStringList& wanted);

} // namespace forms
