#include "unprivileged_child.h"

#include <QFile>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;
}

int runUnprivileged(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return kChildCouldNotStart;
    if (child == 0) {
        int code = kChildCouldNotStart;
        if (::geteuid() != 0
            || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
            code = body();
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildCouldNotStart;
}

void openForChild(const QString& directory)
{
    ::chmod(QFile::encodeName(directory).constData(), 0755);
}
