#pragma once
// Hands an address to the desktop (the shell's "open" verb): a "mailto:" address starts a new
// message in the user's mail program. The call returns at once; the program never waits for
// the mail program. The windows reach it through their ProgramServices.
#include <QUrl>

namespace forms {

// The desktop's answer: whether some program took the address.
bool openUrl(const QUrl& url);

} // namespace forms
