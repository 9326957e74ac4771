#pragma once
// Starting and stopping the real servers the tests run: a child process in a process group of
// its own (so that stopping it also ends the session processes it forks), a free loopback port
// to give it, and readiness: the one line a server prints once it listens, or its own process's
// listening socket on its port.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sys/types.h>

struct passwd;

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server_process {

using Clock = std::chrono::steady_clock;

constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(5);
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// A port nobody uses right now on `address` (an IPv4 or IPv6 literal). Another program may take
// it before the server that is given it binds it: startListening() copes with that.
quint16 freePort(const QString& address);

// Starts `argv` in its own process group with stderr to `logPath`, stdout to `stdoutFd` (or to
// the log when it is negative) and stdin on the log as well, write-only: nothing here reads its
// stdin, and vsftpd writes its start-up errors ("500 OOPS: ...") to fd 0, as to a client.
// Throws std::runtime_error when it cannot.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, const QString& logPath);

// True once the child has exited; it is left to be reaped by stop().
bool hasEnded(pid_t pid);

// SIGTERM to the group, SIGKILL after `grace`, then reaps the leader. The leader is reaped only
// at the end: until then its group id cannot be reused, so the signals reach only this server.
void stop(pid_t pid, std::chrono::milliseconds grace);

// Starts `argv` as spawn() does with its stdout read here: `*firstLine` gets the first line
// it prints (what came so far when it ended early), or nothing when the deadline passed first.
pid_t spawnAndReadFirstLine(const std::vector<std::string>& argv, const QString& logPath,
                            Clock::time_point deadline, std::optional<QByteArray>* firstLine);

// A moment between checks of a child's or a port's state.
void pauseBriefly();

// Whether the process `pid` itself listens on TCP `address` (an IPv4 or IPv6 literal) and
// `port`: a listening socket with that local address in the process's own network namespace
// (/proc/<pid>/net/tcp or tcp6) that is one of the process's open files (/proc/<pid>/fd). A
// listener that another program opened on the same port does not count.
bool listensOn(pid_t pid, const QString& address, quint16 port);

// Whether a server's start-up output says that its port was taken: "Address already in use"
// (proftpd, pure-ftpd, sshd), "could not bind listening IPv4 socket" (vsftpd).
bool reportsPortInUse(const QString& output);

// Starts a server that is told its port, and waits until its own process listens there.
// `launch(port)` writes the server's configuration for `port`, starts it and gives its process
// id; the first port is `firstPort`, any later one `choosePort()`. A server that ends at start
// reporting the port in use (another program took it after it was chosen) is started again on
// a new port, a few times at most. One that ends for any other reason, or does not listen within
// kStartDeadline, throws std::runtime_error with "<name> ..." and `output()`. Gives the port;
// *pid is the server's.
quint16 startListening(const QString& name, const QString& address, quint16 firstPort,
                       const std::function<quint16()>& choosePort,
                       const std::function<pid_t(quint16 port)>& launch, const std::function<QString()>& output,
                       pid_t* pid);

// Waits until the started server `*pid` listens on `address`:`port` itself (listensOn). Throws
// std::runtime_error with "<name> ..." and `output()` when it ends first (it is then reaped and
// *pid is -1) or after kStartDeadline.
void waitUntilListening(pid_t* pid, const QString& name, const QString& address, quint16 port,
                        const std::function<QString()>& output);

// Starts a pyftpdlib script (`argv` starts with the interpreter) that prints "PORT <n>" once it
// listens, or "MISSING <what>" when a module it needs is not installed, and gives that port.
// MISSING: the script has ended, *pid is -1, nothing comes back and *whyNot says what is
// missing. Anything else (another first line, nothing within kStartDeadline) throws
// std::runtime_error with `output()`.
std::optional<quint16> startPortReportingScript(const std::vector<std::string>& argv, const QString& logPath,
                                                pid_t* pid, const std::function<QString()>& output, QString* whyNot);

// False, with the reason in *whyNot, when the Python interpreter is missing.
bool hasPython(QString* whyNot);

// The "ftp" user vsftpd's guest sessions run as, when vsftpd can run here at all (installed,
// run as root, the user exists); else nothing, with the reason in *whyNot.
const passwd* vsftpdGuestUser(QString* whyNot);

// Servers refuse a chroot root that their guest can write to: the root stays root's (0755),
// "upload" under it is handed to the guest's system user, and each refused folder is made
// under the root, root's, mode 0700.
void prepareGuestFolders(const QString& rootDir, const QStringList& refusedFolders, const passwd& guestUser);

// Where scripts/test-servers.sh unpacked proftpd and pure-ftpd (build/test-servers).
QString testServersDir();
// The path of `relative` in that folder when it is there; else nothing, with the reason (the
// package to fetch and the command that fetches it) in *whyNot.
std::optional<QString> unpackedServerFile(const QString& relative, const QString& package, QString* whyNot);

// Removes a folder whose files may have names that are not UTF-8 (uploads in Windows-1251),
// which Qt's own removal cannot name.
void removeTree(const QString& path);

} // namespace server_process
