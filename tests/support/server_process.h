#pragma once
// Starting and stopping the real FTP servers the tests run: a child process in a process group
// of its own (so that stopping it also ends the session processes it forks), a free loopback
// port to give it, and the one line a server prints once it listens.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace server_process {

using Clock = std::chrono::steady_clock;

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

} // namespace server_process
