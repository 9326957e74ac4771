#pragma once
#include <QStringList>

class QWidget;

namespace forms {

// The add button's open dialog: several files at once, one filter "Любые фаилы" that lists every
// file (with a dot in its name or without), and a typed name that names no file is returned as
// typed, by the Open button as by Enter (the grid then reports it).
QStringList chooseFilesToQueue(QWidget* parent);

} // namespace forms
