/*
 * Forks a child that drops root, runs the given body and hands back its result as the exit status,
 * while the folder helpers prepare directories whose permission bits then bind that child.
 */
#include "unprivileged_child.h"

#include <QFile>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

bool becomeUnprivileged()
{
    // The groups go first, because after setuid the process no longer has the right to change
    // them.
    return ::geteuid() != 0
        || (::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 && ::setuid(kUnprivilegedId) == 0);
}

int runUnprivileged(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return kChildCouldNotStart;
    if (child == 0) {
        int code = kChildCouldNotStart;
        if (becomeUnprivileged())
            code = body();
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    // A child killed by a signal has no exit status, so it also counts as kChildCouldNotStart.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildCouldNotStart;
}

bool makeFolderOf(const QString& folder, unsigned mode, unsigned owner)
{
    const QByteArray encoded = QFile::encodeName(folder);
    // mkdir() would take the process's umask off the mode.
    return ::mkdir(encoded.constData(), 0700) == 0 && ::chmod(encoded.constData(), mode) == 0
        && ::chown(encoded.constData(), owner, owner) == 0;
}

void openForChild(const QString& directory)
{
    ::chmod(QFile::encodeName(directory).constData(), 0755);
}
