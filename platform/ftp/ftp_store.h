#pragma once
// One store of a local file (Put in id_ftp.h has the whole contract): the resume rules (REST,
// or APPE where REST is refused and the server's copy ends at the offset; the whole file when
// resuming is not possible), the data connection opened in active mode (ActiveOpener) with its
// fall back to passive mode (PassiveOpener), the send loop, and the final reply with its
// 426/450 rules. "Transfer complete" is reported once on every way out after "Starting FTP
// transfer", and a lost link after it.
//
// Fewer round trips: a plain STOR (not resumed, not STOU) may go out before the answer it would
// wait for, where that cannot change what is stored; the openers decide when (active_opener.h,
// passive_opener.h). A store the server did not take that way goes again one step at a time.
#include "platform/ftp/active_opener.h"
#include "platform/ftp/data_opening.h"
#include "platform/ftp/file_sender.h"
#include "platform/ftp/ftp_reply.h"
#include "platform/ftp/passive_opener.h"
#include "platform/files/files.h"
#include "platform/transport/sliced_io.h"
#include "platform/transport/transfer_status.h"

#include <QString>

#include <chrono>
#include <optional>

namespace ftp {

// How long a store waits, after the last of `bytesSent` bytes, for the server to show that it
// took the file's end (ClientOptions::DataEndTimeout).
std::chrono::milliseconds dataEndWait(const ClientOptions& options, qint64 bytesSent);

} // namespace ftp

class DataConnection;
class FtpDialogue;
class FtpSession;
class LocalFile;
class StopState;
class TransportObserver;

class FtpStore {
public:
    FtpStore(const ftp::ClientOptions& options, TransportObserver& observer, FtpDialogue& dialogue, FtpSession& session,
             DataConnection& data, StopState& stops);

    void put(const QString& localPath, const QString& remoteName, qint64 restartAt,
             const std::optional<LocalFileStamp>& resumeStamp);

    // A new connection starts in the mode the settings give.
    void startConnection(bool passive)
    {
        passive_ = passive;
        early_ = ftp::EarlyCommands{};
        activeOpener_.startConnection();
    }
    bool inPassiveMode() const { return passive_; }
    bool lastTransferAborted() const { return lastTransferAborted_; }
    bool lastResumeRefused() const { return lastResumeRefused_; }
    qint64 lastPosition() const { return sender_.position(); }
    const QString& lastStoredName() const { return lastStoredName_; }
    const std::optional<FileChecksum>& lastChecksum() const { return sender_.checksum(); }

    // Whether the command before the next store may ask for its passive port ahead: this
    // connection stores in passive mode over IPv4 and its server takes commands early.
    bool asksPassiveAhead();

private:
    struct Command;
    struct Request;

    void storeWithFallback(LocalFile& file, const Request& request);
    ftp::StoreCommand storeCommand(const Request& request);
    Command prepareStore(const Request& request);
    void checkStoreStarted(const FtpReply& reply, const Request& request);
    void finishStore(LocalFile& file, const Request& request, const ftp::DataOpening& opening);
    void transferAndFinish(LocalFile& file, const Request& request);
    void reportTransferComplete();
    void readFinalReply(SlicedIo::Clock::time_point deadline);
    void readFinalReplyAfterFailure();
    void noteStoredName(const FtpReply& reply);

    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    FtpDialogue& dialogue_;
    FtpSession& session_;
    DataConnection& data_;
    StopState& stops_;
    FileSender sender_;
    // Per connection: passive mode, from Passive or after an active failure; and whether the
    // server still gets commands early at all.
    bool passive_ = false;
    ftp::EarlyCommands early_;
    ActiveOpener activeOpener_;
    PassiveOpener passiveOpener_;
    // Per store.
    bool lastTransferAborted_ = false;
    bool lastResumeRefused_ = false;
    bool completeReported_ = false;
    // A STOU store, and the name the server said it chose.
    bool unique_ = false;
    QString lastStoredName_;
};
