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

// Makes the folder and every folder above it that the test made reachable for the child.
void openForChild(const QString& directory);
