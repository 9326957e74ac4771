#pragma once
// A store over SFTP with many writes in flight: libssh2 turns every byte handed to it into write
// requests at once and tells how many the server has acknowledged since. Progress is reported for
// every 32 KiB handed over; a stretch without an acknowledgement may last WriteTimeout.
//
// A resumed store goes on where the server's copy ends when the server opens that copy and the
// local file is the one whose first part it holds; otherwise the whole file is stored, with the
// reason as a status line. An empty remote name creates a new file under the local file's name
// (platform/sftp/remote_files.h: openUnique). The statuses around the store ("Starting FTP
// transfer", "Transfer complete") are the transport face's.
#include "platform/files/local_file.h"
#include "platform/sftp/remote_files.h"
#include "platform/transport/upload_transport.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace sftp {

class PipelinedStore {
public:
    PipelinedStore(SshSession& session, RemoteFiles& files, TransportObserver& report)
        : session_(session), files_(files), report_(report)
    {
    }
    PipelinedStore(const PipelinedStore&) = delete;
    PipelinedStore& operator=(const PipelinedStore&) = delete;

    // Forgets the last store's results.
    void clearResults();
    // What a store of `remoteName` from `restartAt` counts as stored before it begins.
    void expect(qint64 restartAt, const QString& remoteName);
    // Stores the open local file (named `localPath`) as `remoteName`, resuming at `restartAt`
    // when it is above zero.
    void send(LocalFile& file, const QString& localPath, const QString& remoteName, qint64 restartAt,
              const std::optional<LocalFileStamp>& resumeStamp);

    // The bytes the server acknowledged; those handed to libssh2; whether a resume was given up;
    // the name a store for an empty name created.
    qint64 lastPosition() const { return lastPosition_; }
    qint64 lastPositionSent() const { return lastPositionSent_; }
    bool lastResumeRefused() const { return lastResumeRefused_; }
    QString lastStoredName() const { return lastStoredName_; }

private:
    void sendFrom(LocalFile& file, LIBSSH2_SFTP_HANDLE* handle, qint64 from);
    void reportProgress(qint64 position, qint64& nextReport);
    // Reports why the whole file is stored instead; false, the resume's new value.
    bool giveUpResume(const QString& why);

    SshSession& session_;
    RemoteFiles& files_;
    TransportObserver& report_;
    qint64 lastPosition_ = 0;
    qint64 lastPositionSent_ = 0;
    bool lastResumeRefused_ = false;
    QString lastStoredName_;
};

} // namespace sftp
