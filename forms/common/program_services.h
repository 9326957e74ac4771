#pragma once
// What the windows take from the process and the desktop around them, in one place. The program
// builds the real set (forms::processServices() in forms/main/program_windows.h) and hands it to the
// windows through ProgramWindows; tests hand the windows doubles instead (a temporary start
// directory, a key in a temporary folder, recorders in place of the sound, the error box, the
// desktop and the open dialog).
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class PasswordProtector;
class QWidget;
class SettingsFile;

struct ProgramServices {
    // The working directory when the windows were created: "setup.ini" and "log.txt" live here,
    // whatever the current directory becomes later.
    QString StartDir;
    // Where the description files are written before they are sent.
    QString tempDir;
    // Keeps the password in "setup.ini" out of clear text.
    std::shared_ptr<PasswordProtector> passwords;
    // The system's message sound of the given type (0x40: information).
    std::function<void(unsigned type)> playMessageSound;
    // Hands an address to the desktop; true when some program took it. Never waits for that
    // program.
    std::function<bool(const QUrl& url)> openUrl;
    // The open dialog: the chosen files' full paths, or nothing when the user cancels.
    std::function<QStringList(QWidget* parent)> chooseFiles;
    // The error box: a failure that escaped a handler, with the program's title as caption.
    std::function<void(const QString& caption, const QString& text)> showErrorBox;
    // Tells the user that the stored password could not be opened, and why: a line in the main
    // window's log, once per program run however many loads fail. ProgramWindows sets it.
    std::function<void(const QString& reason)> reportUnopenedPassword = [](const QString&) {};
    // A desktop notification with a title and a text; a click on it runs `onClick`. Never waits;
    // shows nothing where the desktop has no notification service.
    std::function<void(const QString& title, const QString& body, std::function<void()> onClick)> notifyDesktop =
        [](const QString&, const QString&, std::function<void()>) {};
};

namespace forms {

// "setup.ini" in the services' start directory, its password kept by their protector.
SettingsFile startDirSettings(const ProgramServices& services);

} // namespace forms
