#pragma once
// What a second start and the running window say to each other, and the name they meet under.
//
// One window per user and start folder: a start that finds a window listening under this
// folder's name offers it its files; the window holds them, answers "ready", and queues them only
// when the start then commits. The start alone decides: it commits only while its own deadline
// has not passed, and reports the files as handed over exactly when its commit byte reached the
// window's socket. So a start that reports "not handed over" (it gave up before committing)
// never sees its files queued later, however late the window wakes up, and files whose commit
// reached the window are queued, even when the start has ended by the time the window reads it.
//
// The exchange, on one local stream connection:
//   start  -> window  offer:  a 4-byte big-endian length, then the absolute paths in UTF-8, each
//                             ended by a NUL (no path holds one)
//   window -> start   kReady, once the whole offer is read and held
//   start  -> window  kCommit, then the start closes; or it closes without it (withdrawn)
// The window queues the offered files when it reads kCommit, and drops them when the connection
// ends without it. Once it has answered kReady it does not close the connection before the commit
// or the start's end (only a start that sends anything else is cut off), so a commit that reached
// its socket is always read.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace hand_over {

inline constexpr char kReady = '\x01';
inline constexpr char kCommit = '\x02';

// How long a start waits for the window's answer before it gives up and reports that.
inline constexpr std::chrono::milliseconds kAnswerDeadline{5000};

// The socket's file name (no folder) for this user and start folder. `userKey` identifies the
// user (the numeric user id where there is one), so two users never meet under one name.
QString serverName(const QString& startDir, const QString& userKey);

QByteArray encodeOffer(const QStringList& files);
// The paths of one whole offer at the start of `bytes`, which loses them; nothing while the
// offer is incomplete. An offer longer than the limit throws std::length_error.
std::optional<QStringList> takeOffer(QByteArray& bytes);

} // namespace hand_over
