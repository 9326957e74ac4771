#pragma once
// One store of a local file (Put in id_ftp.h has the whole contract): the resume rules (REST,
// or APPE where REST is refused and the server's copy ends at the offset; the whole file when
// resuming is not possible), active mode with its fall back to passive mode after the short
// waits, the send loop, and the final reply with its 426/450 rules. "Transfer complete" is
// reported once on every way out after "Starting FTP transfer", and a lost link after it.
//
// Fewer round trips: a plain STOR (not resumed, not STOU) sends its command early where that
// cannot change what is stored. Active mode: once this connection's server has accepted a
// PORT/EPRT, "PORT" and "STOR" go out together and their replies are read in order. Passive
// mode: "STOR" goes out right after the 227/229, before the data connection is made, as RFC
// 959 lets a passive server wait for it. A server that shows it did not take the early command
// (500 or 503 to it, 425 to a passive one, silence, a go-ahead after a refused PORT) or that
// answers it before the PORT it came with (pyftpdlib) gets the one-at-a-time dialogue for the
// rest of the connection; a store it did not take goes again that way.
#include "platform/ftp/file_sender.h"
#include "platform/ftp/ftp_reply.h"
#include "platform/transport/sliced_io.h"
#include "platform/files/files.h"
#include "platform/transport/transfer_status.h"

#include <QString>
#include <asio/ip/address.hpp>

#include <optional>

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
        portAccepted_ = false;
        sendEarly_ = true;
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
    enum class ActiveOutcome { Stored, FallBack, NotTaken };
    enum class PassiveOutcome { Stored, NotTaken };

    void storeWithFallback(LocalFile& file, const Request& request);
    ActiveOutcome storeActive(LocalFile& file, const Request& request);
    ActiveOutcome noDataConnectionInTime(int unanswered = 1);
    bool settleReplies(int unanswered, bool* wentAhead = nullptr);
    bool sendsEarly(const Request& request) const;
    struct PassivePort {
        asio::ip::address address;
        quint16 port = 0;
    };
    PassivePort enterPassive();
    void storePassive(LocalFile& file, const Request& request);
    PassiveOutcome storePassiveEarly(LocalFile& file, const Request& request);
    Command prepareStore(const Request& request);
    void checkStoreStarted(const FtpReply& reply, const Request& request);
    SlicedIo::Clock::time_point activeConnectDeadline() const;
    void transferAndFinish(LocalFile& file, const Request& request);
    void reportTransferComplete();
    void readFinalReply();
    void readFinalReplyAfterFailure();
    void noteStoredName(const FtpReply& reply);

    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    FtpDialogue& dialogue_;
    FtpSession& session_;
    DataConnection& data_;
    StopState& stops_;
    FileSender sender_;
    // Per connection: passive mode, from Passive or after an active failure.
    bool passive_ = false;
    // Per connection: a PORT/EPRT was accepted, so later ones may go out with their STOR; and
    // whether the server still gets commands early at all.
    bool portAccepted_ = false;
    bool sendEarly_ = true;
    // Per store.
    bool lastTransferAborted_ = false;
    bool lastResumeRefused_ = false;
    bool completeReported_ = false;
    // A STOU store, and the name the server said it chose.
    bool unique_ = false;
    QString lastStoredName_;
};
