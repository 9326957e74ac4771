#include "platform/ftp/ftp_store.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/ftp/ftp_session.h"
#include "platform/files/local_file.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/stop_state.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/upload_transport.h"

#include <algorithm>

using namespace ftp;
using namespace ftp_reply;
using Result = DataOpening::Result;

namespace {

// A server serving the store shows that it took the file's end as soon as the end arrived and
// its copy is closed. Closing can mean writing out what its disk has not yet taken of the file:
// the wait grows with the bytes sent, at a slow disk's pace.
constexpr std::chrono::milliseconds kDefaultDataEndWait{10000};
constexpr qint64 kSlowDiskBytesPerMillisecond = 10'000;

bool isRefusal(const FtpReply& reply)
{
    return reply.code >= 400 && reply.code < 600;
}

// A resumed store that cannot go on where it stopped: the store starts again from byte 0, in
// the same call. Carries the status text that says why.
struct ResumeNotPossible {
    QLatin1String reason;
};

} // namespace

std::chrono::milliseconds ftp::dataEndWait(const ClientOptions& options, qint64 bytesSent)
{
    using std::chrono::milliseconds;
    const milliseconds base = options.DataEndTimeout > milliseconds::zero() ? options.DataEndTimeout : kDefaultDataEndWait;
    const milliseconds longest = options.ReadTimeout > milliseconds::zero() ? options.ReadTimeout : milliseconds(60000);
    const milliseconds writingOut(std::max<qint64>(bytesSent, 0) / kSlowDiskBytesPerMillisecond);
    return std::min(longest, base + writingOut);
}

// What a store sends: the verb and its argument (none for STOU).
struct FtpStore::Command {
    QString verb;
    std::optional<QString> argument;

    QString line() const { return argument ? verb + QLatin1Char(' ') + *argument : verb; }
};

// One store of a file: what it sends and from where in the file. `resuming` when it goes on
// with a broken store at `restartAt`; `stamp` is then what the local file must still be.
struct FtpStore::Request {
    Command command;
    qint64 restartAt = 0;
    bool resuming = false;
    std::optional<LocalFileStamp> stamp;

    // The file a resumed store goes on with must be the one whose first part the server holds.
    void requireUnchangedFile(const LocalFile& file) const
    {
        if (resuming && stamp && file.stamp() != *stamp)
            throw ResumeNotPossible{ftp_status::kLocalFileChanged};
    }
};

FtpStore::FtpStore(const ClientOptions& options, TransportObserver& observer, FtpDialogue& dialogue, FtpSession& session,
                   DataConnection& data, StopState& stops)
    : options_(options), observer_(observer), dialogue_(dialogue), session_(session), data_(data), stops_(stops),
      sender_(options, observer, stops), activeOpener_(options, observer, dialogue, session, data, early_),
      passiveOpener_(options, observer, dialogue, session, data, stops, early_)
{
}

// What goes before the store command and what the store command is. Resuming: "REST <N>"
// (350) first; where the server refuses REST, APPE adds to its copy, which is right only when
// that copy ends exactly at N, so the server is asked first.
FtpStore::Command FtpStore::prepareStore(const Request& request)
{
    if (!request.resuming)
        return request.command;
    const QString offset = QString::number(request.restartAt);
    if (dialogue_.command(QStringLiteral("REST"), offset).code == PendingFurtherInformation)
        return request.command;
    if (session_.size(*request.command.argument) != request.restartAt)
        throw ResumeNotPossible{ftp_status::kResumingRefused};
    return Command{QStringLiteral("APPE"), request.command.argument};
}

// The answer to the store command when it is not the go-ahead (125/150). A server that will not
// go on with a broken store (proftpd's "451 Append/Restart not permitted") would refuse every
// later attempt the same way, while it takes the whole file: that is stored instead. 425 is
// left to the caller (the passive fallback in active mode).
void FtpStore::checkStoreStarted(const FtpReply& reply, const Request& request)
{
    if (isGoAhead(reply))
        return;
    if (request.resuming && isRefusal(reply) && reply.code != CannotOpenDataConnection)
        throw ResumeNotPossible{ftp_status::kResumingRefused};
    throw EIdReplyRFCError(reply.code, reply.text());
}

bool FtpStore::asksPassiveAhead()
{
    if (!passive_ || !early_.taken || !dialogue_.isOpen())
        return false;
    asio::error_code error;
    const asio::ip::address server = dialogue_.control().socket().remote_endpoint(error).address();
    return !error && server.is_v4();
}

// Only a plain STOR may go out early: a resumed store's REST must be answered before it (a
// refused REST makes STOR start over at byte 0), and a STOU the server took without a data
// connection would leave a stray file.
StoreCommand FtpStore::storeCommand(const Request& request)
{
    StoreCommand command;
    if (!request.resuming && request.command.verb == QLatin1String("STOR")) {
        requireSafeCommandArgument(request.command.verb, *request.command.argument);
        command.early = request.command.line();
    }
    command.prepare = [this, &request] {
        const Command store = prepareStore(request);
        if (store.argument)
            requireSafeCommandArgument(store.verb, *store.argument);
        return store.line();
    };
    return command;
}

// Active mode first unless this connection is in passive mode already.
void FtpStore::storeWithFallback(LocalFile& file, const Request& request)
{
    const StoreCommand command = storeCommand(request);
    // A store whose early command was not taken goes again one step at a time (the opener sends
    // nothing early any more).
    const auto open = [&command](auto& opener) {
        const DataOpening opening = opener.open(command);
        return opening.result == Result::NotTaken ? opener.open(command) : opening;
    };
    if (!passive_) {
        const DataOpening opening = open(activeOpener_);
        if (opening.result != Result::FallBack) {
            finishStore(file, request, opening);
            return;
        }
        if (opening.answer)
            noteStoredName(*opening.answer);
        observer_.status(ftpTransfer, ftp_status::kSwitchingToPassive);
        passive_ = true;
    }
    finishStore(file, request, open(passiveOpener_));
}

// The store command's answer decides: a go-ahead starts the transfer, a refusal ends the store
// (or starts the whole file, for a resume the server will not go on with).
void FtpStore::finishStore(LocalFile& file, const Request& request, const DataOpening& opening)
{
    noteStoredName(*opening.answer);
    if (opening.result == Result::Refused)
        checkStoreStarted(*opening.answer, request);
    transferAndFinish(file, request);
}

void FtpStore::reportTransferComplete()
{
    if (completeReported_)
        return;
    completeReported_ = true;
    // From here on a lost link is reported when it happens.
    dialogue_.setLossReport(FtpDialogue::LossReport::Now);
    observer_.status(ftpReady, ftp_status::kTransferComplete);
}

// The data connection becomes usable here, in either mode, after the server's 125/150.
void FtpStore::transferAndFinish(LocalFile& file, const Request& request)
{
    SlicedIo::Clock::time_point finalReplyDeadline;
    try {
        ByteStream& stream = data_.secure(dialogue_.control(), transport::deadlineAfter(options_.AcceptTimeout));
        request.requireUnchangedFile(file);
        sender_.send(stream, file, request.restartAt);
        // The server learns that the file ended here and was not cut off; the final reply is
        // worth the whole read deadline only once it shows it took that end.
        const SlicedIo::Clock::time_point endDeadline =
            SlicedIo::Clock::now() + dataEndWait(options_, sender_.position() - request.restartAt);
        finalReplyDeadline = data_.finishSending(dialogue_.control(), endDeadline)
            ? transport::deadlineAfter(options_.ReadTimeout)
            : endDeadline;
        data_.close();
    } catch (const EIdException&) {
        data_.close();
        reportTransferComplete();
        readFinalReplyAfterFailure();
        throw;
    } catch (const ResumeNotPossible&) {
        // Nothing of the file went out: the server ends the empty transfer, and the whole
        // store follows on a data connection of its own.
        data_.close();
        readFinalReplyAfterFailure();
        throw;
    }
    reportTransferComplete();
    readFinalReply(finalReplyDeadline);
}

void FtpStore::readFinalReply(SlicedIo::Clock::time_point deadline)
{
    const FtpReply final = dialogue_.getReplyBy(deadline);
    noteStoredName(final);
    if (final.isOneOf({DataConnectionOpenNoTransfer, ClosingDataConnection, FileActionOk}))
        return;
    if (final.isOneOf({TransferAborted, FileUnavailable})) {
        // Some servers (vsftpd) end a broken transfer with this one reply; others send a
        // second one. Wait for it only briefly, and skip it should it come later.
        if (const std::optional<FtpReply> closing = dialogue_.getReplyWithin(kSettleWait))
            FtpDialogue::expect(*closing, {ClosingDataConnection, DataConnectionOpenNoTransfer});
        else
            dialogue_.lateReplyMayCome();
        lastTransferAborted_ = true;
        observer_.status(ftpAborted, ftp_status::kTransferAborted);
        return;
    }
    throw EIdReplyRFCError(final.code, final.text());
}

void FtpStore::readFinalReplyAfterFailure()
{
    if (stops_.aborted() || !dialogue_.isOpen())
        return;
    try {
        // A server that ends the broken transfer with 426 or 450 may send its 226 after that.
        if (dialogue_.getReply().isOneOf({TransferAborted, FileUnavailable}))
            dialogue_.lateReplyMayCome();
    } catch (const EIdException&) {
        // The data part's failure is the one to report; a lost link has been reported already.
    }
}

// A STOU store's go-ahead or final reply may name the file the server made; the last one that
// does counts (a store made again in passive mode makes another file).
void FtpStore::noteStoredName(const FtpReply& reply)
{
    if (!unique_)
        return;
    if (const std::optional<QString> name = parseStoredName(reply.text()))
        lastStoredName_ = dialogue_.nameFromReply(*name);
}

void FtpStore::put(const QString& localPath, const QString& remoteName, qint64 restartAt,
                   const std::optional<LocalFileStamp>& resumeStamp)
{
    lastTransferAborted_ = false;
    lastResumeRefused_ = false;
    completeReported_ = false;

    // RFC 959 STOU takes no argument: the server chooses the name, so a new file is made and
    // nothing can be resumed.
    const bool unique = remoteName.isEmpty();
    unique_ = unique;
    lastStoredName_.clear();
    if (unique || restartAt < 0)
        restartAt = 0;
    sender_.startAt(restartAt);
    Command store;
    store.verb = unique ? QStringLiteral("STOU") : QStringLiteral("STOR");
    if (!unique) {
        dialogue_.requireSendableName(store.verb, remoteName);
        store.argument = remoteName;
    }

    LocalFile file(localPath);
    // An offset past the end names bytes the file does not have: nothing is sent.
    if (restartAt > file.size())
        throw EIdNoDataToRead();
    observer_.status(ftpTransfer, ftp_status::kStartingTransfer);
    struct StreamRelease {
        DataConnection& data;
        ~StreamRelease() { data.releaseStream(); } // the store's waits are over by now
    } releaseStream{data_};
    dialogue_.setLossReport(FtpDialogue::LossReport::AfterTransferComplete);
    dialogue_.takePendingLoss();
    try {
        dialogue_.requireLink();
        Request request{store, restartAt, restartAt > 0, resumeStamp};
        try {
            if (restartAt > 0) {
                request.requireUnchangedFile(file);
                observer_.status(ftpTransfer, ftp_status::resumingAt(restartAt));
            }
            storeWithFallback(file, request);
        } catch (const ResumeNotPossible& refused) {
            data_.close();
            observer_.status(ftpTransfer, refused.reason);
            lastResumeRefused_ = true;
            sender_.startAt(0);
            request = Request{store, 0, false, std::nullopt};
            storeWithFallback(file, request);
        }
        dialogue_.setLossReport(FtpDialogue::LossReport::Now);
    } catch (...) {
        dialogue_.setLossReport(FtpDialogue::LossReport::Now);
        data_.close();
        reportTransferComplete();
        if (dialogue_.takePendingLoss())
            observer_.status(hsDisconnected, ftp_status::kDisconnected);
        // A wait cut short by a stop leaves the dialogue out of step: close the connection.
        if (stops_.interruptPassed() && dialogue_.isOpen())
            dialogue_.loseLink();
        throw;
    }
}
