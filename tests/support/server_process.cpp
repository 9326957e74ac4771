/*
 * Runs child server processes for tests and judges their readiness from kernel state: waitid()
 * tells whether a child has ended, and /proc tells which listening sockets it holds. A retrying
 * start goes from launch to awaitListening() and then to a port or another launch; a script start
 * reads one line from a pipe instead. The caller's pid variable ties the steps together: it names
 * an unreaped child while there is something to stop and becomes -1 once that child is reaped. A
 * pid given to stop() must come from spawn(), because the signals go to the process group of that
 * number.
 */
#include "support/server_process.h"

#include "build_constants.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <dirent.h>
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
#include <set>
#include <stdexcept>

extern char** environ;

namespace server_process {

namespace {

// `address` (an IPv4 or IPv6 literal) and `port` as a socket address; false when it is no literal.
bool socketAddress(const QString& address, quint16 port, sockaddr_storage* target, socklen_t* length)
{
    *target = {};
    const QByteArray text = address.toLatin1();
    if (address.contains(QLatin1Char(':'))) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *length = sizeof(sockaddr_in6);
        return ::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(target);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *length = sizeof(sockaddr_in);
    return ::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1;
}

} // namespace

quint16 freePort(const QString& address)
{
    sockaddr_storage a{};
    socklen_t length = 0;
    if (!socketAddress(address, 0, &a, &length))
        throw std::runtime_error("not an address: " + address.toStdString());
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 makes the kernel pick an unused port, and getsockname() then writes the
    // chosen one over `a`, where the return finds it.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot find a free port on " + address.toStdString());
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, const QString& logPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logPath);
    // The child carries out these actions in order. The log has to be on fd 2 first, because the
    // next two steps copy fd 2; the copies share one file offset, so stdout and stderr do not
    // overwrite each other. O_TRUNC drops the text of an earlier attempt at the same path.
    posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : 2, 1);
    posix_spawn_file_actions_adddup2(&actions, 2, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid; kill(-pid) in stop() depends on
    // it.
    posix_spawnattr_setpgroup(&attributes, 0);

    // The pointers refer to the strings in `argv`, which outlives the call. posix_spawn() does no
    // PATH search, so argv[0] must be there and be a path.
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
    // With WNOHANG, waitid() returns 0 for a running child too, but leaves si_pid at 0; comparing
    // it with `pid` tells the two cases apart. WNOWAIT keeps the zombie, so a later waitpid()
    // still gets its exit status.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void stop(pid_t pid, std::chrono::milliseconds grace)
{
    ::kill(-pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    // Only the leader is watched. When it ends early the loop stops at once, yet SIGKILL still
    // goes to the group and ends session processes that outlived it. The last waitpid() blocks
    // until the leader is gone, so `pid` must be an unreaped child.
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
        // The time left is worked out anew for each chunk, so a child that prints slowly cannot
        // stretch the deadline. `left` is tested before poll(), which takes a negative timeout as
        // waiting forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // End of input before a newline still gives what has come, possibly an empty array;
        // nullopt is kept for the poll() branch above, so callers can tell an early end from
        // silence.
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
    // O_CLOEXEC keeps both pipe ends out of the started program; the copy that dup2() puts on its
    // fd 1 does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe() failed");
    pid_t pid = -1;
    try {
        // The parent must close its own write end after this, whether or not it throws: while that
        // end is open, read() would not see the end of input when the child exits.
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

namespace {

// The inodes of the sockets the process has open ("socket:[<inode>]" in /proc/<pid>/fd).
std::set<QByteArray> socketInodes(pid_t pid)
{
    std::set<QByteArray> inodes;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* fds = ::opendir(folder.constData());
    if (!fds)
        return inodes;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64];
        const QByteArray path = folder + '/' + entry->d_name;
        const ssize_t size = ::readlink(path.constData(), target, sizeof target - 1);
        if (size <= 0)
            continue;
        const QByteArray link(target, size);
        // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8 and
        // stores "12345", as the inode column prints it.
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    ::closedir(fds);
    return inodes;
}

// The bytes of an address as /proc/net/tcp and tcp6 print them: 32-bit words of the address in
// memory order, each as a hexadecimal number of the machine's own byte order.
QByteArray addressBytesFromProc(const QByteArray& hex)
{
    QByteArray bytes;
    for (qsizetype at = 0; at + 8 <= hex.size(); at += 8) {
        bool ok = false;
        const quint32 word = hex.mid(at, 8).toUInt(&ok, 16);
        if (!ok)
            return {};
        bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    return bytes;
}

} // namespace

bool listensOn(pid_t pid, const QString& address, quint16 port)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!socketAddress(address, port, &target, &length))
        return false;
    const bool ipv6 = target.ss_family == AF_INET6;
    const QByteArray wanted = ipv6 ? QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in6*>(&target)->sin6_addr), 16)
                                   : QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in*>(&target)->sin_addr), 4);
    const std::set<QByteArray> own = socketInodes(pid);
    if (own.empty())
        return false;
    // The process's own view: a server in another network namespace has its own table.
    QFile table(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(ipv6 ? QStringLiteral("tcp6") : QStringLiteral("tcp")));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode"
    table.readLine();
    constexpr const char* kListen = "0A";
    // Files under /proc report a size of 0, so the loop reads until readLine() gives nothing; a
    // blank line would still hold its newline.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // Some headings share one colon-joined column (tx_queue:rx_queue, tr:tm->when), so the
        // inode is field 9 although it is the twelfth heading.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[3] != kListen)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() != 2 || local[1].toUInt(nullptr, 16) != port || addressBytesFromProc(local[0]) != wanted)
            continue;
        if (own.count(fields[9]))
            return true;
    }
    return false;
}

bool reportsPortInUse(const QString& output)
{
    return output.contains(QLatin1String("Address already in use"))
        || output.contains(QLatin1String("could not bind listening IPv"));
}

namespace {

enum class Start { Listening, PortInUse };

// Waits until `*pid` listens on `address`:`port`. A server that ends first is reaped (*pid -1):
// PortInUse when it says so, else it throws, as after the deadline.
Start awaitListening(pid_t* pid, const QString& name, const QString& address, quint16 port,
                     const std::function<QString()>& output)
{
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        if (listensOn(*pid, address, port))
            return Start::Listening;
        if (hasEnded(*pid)) {
            int status = 0;
            ::waitpid(*pid, &status, 0);
            *pid = -1;
            const QString said = output();
            if (reportsPortInUse(said))
                return Start::PortInUse;
            // `said` is filled in last, because a "%1" inside the server's output would be taken
            // as a placeholder by a later arg().
            throw std::runtime_error(QStringLiteral("%1 ended at start (%2 %3): %4")
                                         .arg(name,
                                              WIFEXITED(status) ? QStringLiteral("exit status") : QStringLiteral("signal"))
                                         .arg(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))
                                         .arg(said)
                                         .toStdString());
        }
        pauseBriefly();
    }
    // Fetched before stop(), so the message shows the output at the deadline without what the
    // server prints while shutting down.
    const QString said = output();
    stop(*pid, kStopDeadline);
    *pid = -1;
    throw std::runtime_error(QStringLiteral("%1 did not listen on %2 port %3 within %4 s: %5")
                                 .arg(name, address)
                                 .arg(port)
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(kStartDeadline).count())
                                 .arg(said)
                                 .toStdString());
}

} // namespace

void waitUntilListening(pid_t* pid, const QString& name, const QString& address, quint16 port,
                        const std::function<QString()>& output)
{
    // The port is fixed here, so a taken one is an error and not a reason to retry; the child has
    // already been reaped.
    if (awaitListening(pid, name, address, port, output) == Start::PortInUse)
        throw std::runtime_error(QStringLiteral("%1 ended at start: %2").arg(name, output()).toStdString());
}

quint16 startListening(const QString& name, const QString& address, quint16 firstPort,
                       const std::function<quint16()>& choosePort,
                       const std::function<pid_t(quint16 port)>& launch, const std::function<QString()>& output,
                       pid_t* pid)
{
    // `firstPort` serves attempt 1 alone, so choosePort() is called at most four times, for
    // attempts 2 to 5.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const quint16 port = attempt == 1 ? firstPort : choosePort();
        *pid = launch(port);
        if (awaitListening(pid, name, address, port, output) == Start::Listening)
            return port;
        if (attempt == kAttempts)
            throw std::runtime_error(QStringLiteral("%1 found its port taken %2 times: %3")
                                         .arg(name)
                                         .arg(kAttempts)
                                         .arg(output())
                                         .toStdString());
    }
}

std::optional<quint16> startPortReportingScript(const std::vector<std::string>& argv, const QString& logPath,
                                                pid_t* pid, const std::function<QString()>& output, QString* whyNot)
{
    std::optional<QByteArray> firstLine;
    *pid = spawnAndReadFirstLine(argv, logPath, Clock::now() + kStartDeadline, &firstLine);
    if (firstLine && firstLine->startsWith("PORT "))
        return static_cast<quint16>(firstLine->mid(5).trimmed().toUInt());
    // Any answer but PORT ends the script here, before the cases are told apart, so both the
    // nullopt and the exception leave *pid at -1.
    stop(*pid, kStopDeadline);
    *pid = -1;
    if (firstLine && firstLine->startsWith("MISSING ")) {
        *whyNot = QString::fromUtf8(firstLine->mid(8).trimmed());
        return std::nullopt;
    }
    throw std::runtime_error(QStringLiteral("%1 did not report its port: %2 %3")
                                 .arg(QString::fromStdString(argv.size() > 1 ? argv[1] : argv[0]),
                                      firstLine ? QString::fromUtf8(*firstLine) : QStringLiteral("(nothing within the deadline)"),
                                      output())
                                 .toStdString());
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
    // The entry lies in storage that a later user lookup may overwrite; callers do not free it and
    // should copy what they keep.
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

// FTW_DEPTH visits a folder after its contents, which remove() needs since it deletes only empty
// folders. FTW_PHYS does not follow symbolic links, so a link goes and its target stays. Entry
// names reach the callback as raw bytes and are not converted to QString.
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
    // Changing the owner needs root, and "upload" must already exist under `rootDir`, since
    // nothing here creates it.
    if (::chown(QFile::encodeName(rootDir + QStringLiteral("/upload")).constData(), guestUser.pw_uid, guestUser.pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the guest's user");
    for (const QString& folder : refusedFolders) {
        const QString path = rootDir + QLatin1Char('/') + folder;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
}

} // namespace server_process
