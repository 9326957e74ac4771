#pragma once
// The application's default error handler: a failure that escapes a window handler is shown in
// an error box (error icon, OK, the application's title as caption) and the program goes on.
#include <QString>
#include <exception>
#include <functional>

struct ProgramServices;

namespace forms {

// The message as the box shows it: a full stop is appended when the last character sorts
// after the full stop.
QString errorBoxText(const QString& message);

// The box itself, modal over the active window.
void showErrorBox(const QString& caption, const QString& text);

// Shows the failure in the services' error box.
void ShowException(const ProgramServices& services, const std::exception& error);

// Runs a handler body and shows whatever it throws; never lets an exception reach Qt's loop.
void guarded(const ProgramServices& services, const std::function<void()>& handler);

} // namespace forms
