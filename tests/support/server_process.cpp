#include "support/server_process.h"

#include "build_constants.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

bool accepts(const QString& address, quint16 port)
{
    sockaddr_storage target{};
    socklen_t length;
    if (address.contains(QLatin1Char(':'))) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.toLatin1().constData(), &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool waitUntilAccepting(pid_t* pid, const QString& name, const std::function<bool()>& accepting,
                        const std::function<QString()>& output, QString* whyNot)
{
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        if (accepting())
            return true;
        if (hasEnded(*pid)) {
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
            *whyNot = QStringLiteral("%1 ended at start: %2").arg(name, output());
            return false;
        }
        pauseBriefly();
    }
    throw std::runtime_error(name.toStdString() + " did not accept connections within 15 s: "
                             + output().toStdString());
}

std::optional<quint16> startPortReportingScript(const std::vector<std::string>& argv, const QString& logPath,
                                                pid_t* pid, const std::function<QString()>& output)
{
    std::optional<QByteArray> firstLine;
    *pid = spawnAndReadFirstLine(argv, logPath, Clock::now() + kStartDeadline, &firstLine);
    if (!firstLine)
        throw std::runtime_error("pyftpdlib did not report its port: " + output().toStdString());
    if (!firstLine->startsWith("PORT ")) {
        stop(*pid, kStopDeadline);
        *pid = -1;
        return std::nullopt;
    }
    return static_cast<quint16>(firstLine->mid(5).trimmed().toUInt());
}

bool hasPython(QString* whyNot)
{
    if (::access(kPython, X_OK) == 0)
        return true;
    *whyNot = QStringLiteral("%1 is missing").arg(QLatin1String(kPython));
    return false;
}

const passwd* vsftpdGuestUser(QString* whyNot)
{
    if (::access(kVsftpd, X_OK) != 0) {
        *whyNot = QStringLiteral("%1 is missing (Debian package vsftpd)").arg(QLatin1String(kVsftpd));
        return nullptr;
    }
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("vsftpd only runs as root (it chroots and drops privileges); uid is %1").arg(::geteuid());
        return nullptr;
    }
    const passwd* ftpUser = ::getpwnam("ftp");
    if (!ftpUser)
        *whyNot = QStringLiteral("the system has no \"ftp\" user for vsftpd's anonymous sessions");
    return ftpUser;
}

QString testServersDir()
{
    return QStringLiteral(TERVASK_TEST_SERVERS_DIR);
}

std::optional<QString> unpackedServerFile(const QString& relative, const QString& package, QString* whyNot)
{
    const QString path = testServersDir() + QLatin1Char('/') + relative;
    if (::access(QFile::encodeName(path).constData(), R_OK) == 0)
        return path;
    *whyNot = QStringLiteral("%1 is missing (Debian package %2, unpacked by scripts/test-servers.sh %3)")
                  .arg(path, package, testServersDir());
    return std::nullopt;
}

void removeTree(const QString& path)
{
    ::nftw(QFile::encodeName(path).constData(),
           [](const char* entry, const struct stat*, int, FTW*) {
               ::remove(entry); // go on past a failure: remove as much as possible
               return 0;
           },
           16,
           FTW_DEPTH | FTW_PHYS);
}

void prepareGuestFolders(const QString& rootDir, const QStringList& refusedFolders, const passwd& guestUser)
{
    ::chmod(QFile::encodeName(rootDir).constData(), 0755);
    if (::chown(QFile::encodeName(rootDir + QStringLiteral("/upload")).constData(), guestUser.pw_uid, guestUser.pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the guest's user");
    for (const QString& folder : refusedFolders) {
        const QString path = rootDir + QLatin1Char('/') + folder;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
}

} // namespace server_process
