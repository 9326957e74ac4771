#pragma once
// Starting and stopping the real FTP servers the tests run: a child process in a process group
// of its own (so that stopping it also ends the session processes it forks), a free loopback
// port to give it, and the one line a server prints once it listens.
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

// A port nobody listens on right now on 127.0.0.1. A server that must be told its port leaves a
// small window in which another program could take it; its start then fails clearly.
quint16 freeLoopbackPort();

// Starts `argv` in its own process group, stdin from /dev/null, stderr to `logPath` and stdout
// to `stdoutFd` (or to the log when it is negative). Throws std::runtime_error when it cannot.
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

// Whether something accepts TCP connections on `address` (an IPv4 or IPv6 literal) and `port`.
bool accepts(const QString& address, quint16 port);

// Waits until `accepting()` holds. A server that ends first is reaped, *pid becomes -1 and
// *whyNot says "<name> ended at start: <output()>" (false); after kStartDeadline it throws.
bool waitUntilAccepting(pid_t* pid, const QString& name, const std::function<bool()>& accepting,
                        const std::function<QString()>& output, QString* whyNot);

// Starts a pyftpdlib script (`argv` starts with the interpreter) that prints "PORT <n>" once it
// listens, and gives that port. Something else printed first: the server is stopped, *pid is -1
// and nothing comes back (the output is in the log). Throws when nothing came within
// kStartDeadline.
std::optional<quint16> startPortReportingScript(const std::vector<std::string>& argv, const QString& logPath,
                                                pid_t* pid, const std::function<QString()>& output);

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
