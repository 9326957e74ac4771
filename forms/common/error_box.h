#pragma once
// The application's default error handler: a failure that escapes a window handler is shown in
// an error box (error icon, OK, the application's title as caption) and the program goes on.
#include <QString>
#include <exception>
#include <functional>

// The message as the box shows it: a full stop is appended when the last character sorts
// after the full stop.
QString errorBoxText(const QString& message);

void ShowException(const std::exception& error);

// Runs a handler body and shows whatever it throws; never lets an exception reach Qt's loop.
void guarded(const std::function<void()>& handler);

// Lets tests observe the box instead of showing it; an empty function restores the box.
void setErrorBoxHook(std::function<void(const QString& caption, const QString& text)> hook);
