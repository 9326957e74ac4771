#pragma once
// Qt's own texts in Russian, as on the Russian system the program is made for: the standard
// dialogs' labels and buttons (the open dialog's "Look in:", "File name:", "Open", "Cancel"),
// the edit boxes' context menus and Qt's messages. The catalogue is the system's Qt translation
// of its base module, found in Qt's translations folder.
#include <QString>

#include <memory>

class QTranslator;

namespace forms {

// Where the Russian catalogue of Qt's base texts lies (it may be missing).
QString qtRussianCatalogue();

// Installs the catalogue into the application and returns it; it stays in use while the
// returned object lives. Nothing when the catalogue is missing or unreadable: the texts then
// stay English.
std::unique_ptr<QTranslator> installQtRussianTexts();

} // namespace forms
