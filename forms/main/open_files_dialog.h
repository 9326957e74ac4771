#pragma once
#include <QStringList>

class QWidget;

// The add button's open dialog: several files at once, the filter "Любые фаилы" (*.*), and a
// typed name that names no file is returned as typed (the grid then reports it).
QStringList chooseFilesToQueue(QWidget* parent);
