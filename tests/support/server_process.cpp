#include "support/server_process.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace server_process {

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot find a free loopback port");
    return ntohs(a.sin_port);
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, const QString& logPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logPath);
    posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : 2, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failure));
    return pid;
}

bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void stop(pid_t pid, std::chrono::milliseconds grace)
{
    ::kill(-pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (!hasEnded(pid) && Clock::now() < deadline)
        pauseBriefly();
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

namespace {

// Reads `fd` until a whole line has come or the deadline passes; closes `fd` either way.
std::optional<QByteArray> readFirstLine(int fd, Clock::time_point deadline)
{
    QByteArray output;
    while (!output.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        output.append(chunk, got);
    }
    ::close(fd);
    return output;
}

} // namespace

pid_t spawnAndReadFirstLine(const std::vector<std::string>& argv, const QString& logPath,
                            Clock::time_point deadline, std::optional<QByteArray>* firstLine)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe() failed");
    pid_t pid = -1;
    try {
        pid = spawn(argv, pipeFds[1], logPath);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw;
    }
    ::close(pipeFds[1]);
    *firstLine = readFirstLine(pipeFds[0], deadline);
    return pid;
}

void pauseBriefly()
{
    pollfd none{};
    ::poll(&none, 0, 10);
}

} // namespace server_process
