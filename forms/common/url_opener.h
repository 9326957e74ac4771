#pragma once
// Hands an address to the desktop (the shell's "open" verb): a "mailto:" address starts a new
// message in the user's mail program. The call returns at once; the program never waits for
// the mail program. Tests put a recorder in place of the desktop.
#include <QUrl>
#include <functional>

// The desktop's answer: whether some program took the address.
bool openUrl(const QUrl& url);

// Replaces what openUrl does; an empty function restores the desktop.
void setUrlOpenerHook(std::function<bool(const QUrl&)> hook);
