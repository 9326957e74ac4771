#pragma once
// Resuming a broken upload. When a store breaks after some of its bytes went out (the
// connection dropped, a deadline passed, the user stopped it, the server ended it with 426 or
// 450), the queue item remembers where the store went, how far it sent the file (whether or not
// the server confirmed those bytes) and what the local file looked like. The next store of that
// item goes on from the end of the server's copy only when everything still fits together; in
// every doubt it stores the whole file, which is always correct.
//
// The rule, in the order a store applies it:
// 1. Ask the server for the remote file's size only when the item remembers a broken store to the
//    same server, user, folder and (non-empty) remote name, from the same local path, the local
//    file's size and modification time are unchanged, and a resume is possible at all (something
//    was written and the file is longer than one byte). A file never stored before asks nothing.
// 2. Resume at the server's answer only when it is above 0, at most the bytes written (a server
//    may hold fewer than were sent, never more of ours) and below the local size. The server
//    writes a store's bytes in the order they were sent, so its copy is the local file's start
//    up to its size.
#include "platform/files/files.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// Where a store goes and what it sends.
struct StoreTarget {
    QString server;     // the server text as typed (host, host:port, ftpes://...)
    QString user;
    QString folder;     // the remote folder changed into after the log-in
    QString remoteName;
    QString localPath;

    friend bool operator==(const StoreTarget&, const StoreTarget&) = default;
};

namespace resume {

// Reads the stamp afresh from the file system (nothing cached), through platform/files.
LocalFileStamp localFileStamp(const QString& path);

} // namespace resume

// What an item remembers of its last broken store.
struct BrokenStore {
    StoreTarget target;
    qint64 bytesWritten = 0;   // the file position up to which the store sent the file
    LocalFileStamp local;      // the local file as it was when that store began

    friend bool operator==(const BrokenStore&, const BrokenStore&) = default;
};

namespace resume {

// Whether two stores write the same file on the server: same server, user, folder and remote
// name (the local files may differ).
bool sameRemoteFile(const StoreTarget& a, const StoreTarget& b);

// Rule 1: whether the next store to `target` asks the server for the remote size.
bool shouldAskRemoteSize(const std::optional<BrokenStore>& memory, const StoreTarget& target,
                         const LocalFileStamp& now);

// Rule 2: the offset the next store resumes at, 0 for a whole store. `remoteSize` is the server's
// answer, -1 when it refused or gave no number. Rule 1 is applied again, so an answer for a
// store that should not have asked never resumes.
qint64 resumeOffset(const std::optional<BrokenStore>& memory, const StoreTarget& target,
                    const LocalFileStamp& now, qint64 remoteSize);

// What the item remembers after a store: nothing after a store that arrived; a new memory when
// the store broke after it sent the file up to a position above 0; otherwise (it broke before any
// byte went out) what it remembered before, since the server's copy is then at most shorter and
// rule 2 notices that.
std::optional<BrokenStore> memoryAfterStore(const std::optional<BrokenStore>& before, const StoreTarget& target,
                                            const LocalFileStamp& stampAtStart, bool arrived,
                                            qint64 positionReached);

} // namespace resume
