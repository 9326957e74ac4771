#pragma once
// Runs a piece of a test in a child process that must respect file permission bits. Tests run
// as root here, and root writes into any folder; the child then gives up root for the
// unprivileged "nobody" account before it runs the body.
#include <QString>
#include <functional>

// Exit code the body returns, or kChildCouldNotStart when the child could not be set up
// (no fork, or the account cannot reach the folder).
inline constexpr int kChildCouldNotStart = 77;

int runUnprivileged(const std::function<int()>& body);

// The unprivileged account's user and group id.
inline constexpr unsigned kUnprivilegedId = 65534;

// In a forked child: gives up root for the unprivileged account (nothing to do when the process
// is not root). Calls only what is safe between fork and exit.
bool becomeUnprivileged();

// Makes a new folder with this mode and owner (user and group); false when it could not.
bool makeFolderOf(const QString& folder, unsigned mode, unsigned owner);

// Makes the folder and every folder above it that the test made reachable for the child.
void openForChild(const QString& directory);
