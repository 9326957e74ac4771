#include "platform/ftp/ftp_store.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/ftp/ftp_session.h"
#include "platform/transport/host_port.h"
#include "platform/files/local_file.h"
#include "platform/transport/socket_failure.h"
#include "platform/transport/stop_state.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/upload_transport.h"

#include <algorithm>
#include <exception>

using namespace ftp;
using namespace ftp_reply;
using Clock = SlicedIo::Clock;

namespace {

// How long active mode waits for the server's data connection before it falls back to passive
// mode. A server that can reach us connects within milliseconds; one behind a firewall never.
constexpr std::chrono::milliseconds kActiveConnectWait{10000};
// How long the client waits for a reply that may not come: the second reply after a lone 426 or
// 450, and the reply to a store whose data connection never arrived.
constexpr std::chrono::milliseconds kSettleWait{2000};

bool isPreliminary(const FtpReply& reply)
{
    return reply.isOneOf({DataConnectionAlreadyOpen, FileStatusOk});
}

bool isRefusal(const FtpReply& reply)
{
    return reply.code >= 400 && reply.code < 600;
}

// How a server that did not read an early STOR as sent answers it: a garbled line (500), or a
// STOR taken before the PORT or the data connection it needs (503; 425 in passive mode, where
// some servers want the connection before the command).
bool earlyStoreNotTaken(const FtpReply& reply, bool passive)
{
    return reply.isOneOf({SyntaxError, BadSequence}) || (passive && reply.code == CannotOpenDataConnection);
}

// A resumed store that cannot go on where it stopped: the store starts again from byte 0, in
// the same call. Carries the status text that says why.
struct ResumeNotPossible {
    QLatin1String reason;
};

} // namespace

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
      sender_(options, observer, stops)
{
}

Clock::time_point FtpStore::activeConnectDeadline() const
{
    return std::min(transport::deadlineAfter(options_.AcceptTimeout), Clock::now() + kActiveConnectWait);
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
    if (isPreliminary(reply))
        return;
    if (request.resuming && isRefusal(reply) && reply.code != CannotOpenDataConnection)
        throw ResumeNotPossible{ftp_status::kResumingRefused};
    throw EIdReplyRFCError(reply.code, reply.text());
}

// Only a plain STOR goes out early: a resumed store's REST must be answered before it (a refused
// REST makes STOR start over at byte 0), and a STOU the server took without a data connection
// would leave a stray file.
bool FtpStore::asksPassiveAhead()
{
    if (!passive_ || !sendEarly_ || !dialogue_.isOpen())
        return false;
    asio::error_code error;
    const asio::ip::address server = dialogue_.control().socket().remote_endpoint(error).address();
    return !error && server.is_v4();
}

bool FtpStore::sendsEarly(const Request& request) const
{
    return sendEarly_ && !request.resuming && request.command.verb == QLatin1String("STOR");
}

// Active mode. The server answers the store command and connects, in either order (vsftpd
// connects first, others answer first). A server whose connection a firewall swallows does
// neither until its own timeout, which may be long after ours: after kActiveConnectWait the
// store goes in passive mode instead. PORT goes out together with STOR only once this
// connection's server has accepted a PORT: the first store finds out whether active mode works
// at all (a server that refuses PORT from behind NAT may still take a STOR without one).
FtpStore::ActiveOutcome FtpStore::storeActive(LocalFile& file, const Request& request)
{
    const auto [announce, argument] = data_.listen(dialogue_.control());
    const QString announcement = announce + QLatin1Char(' ') + argument;
    const bool sentEarly = portAccepted_ && sendsEarly(request);
    if (sentEarly) {
        requireSafeCommandArgument(request.command.verb, *request.command.argument);
        dialogue_.sendLines({announcement, request.command.line()});
    } else {
        dialogue_.sendLine(announcement);
    }
    // Some servers (pyftpdlib) connect back as soon as they get PORT and answer it only then:
    // behind a firewall that answer is as late as the store's would be.
    std::optional<FtpReply> announced = dialogue_.getReplyWithin(kActiveConnectWait);
    // Such a server answers a STOR that came with the PORT before the PORT: a go-ahead can only
    // be the STOR's, and the PORT's answer follows. It is sent nothing early any more.
    std::optional<FtpReply> startedFirst;
    if (sentEarly && announced && isPreliminary(*announced)) {
        sendEarly_ = false;
        startedFirst = announced;
        announced = dialogue_.getReplyWithin(kActiveConnectWait);
        if (!announced)
            return noDataConnectionInTime(2);
        if (announced->code != CommandOk) {
            // The STOR goes ahead without a data port: its own end is still owed.
            data_.close();
            if (!dialogue_.getReplyWithin(kSettleWait))
                session_.reconnect(ftp_status::kReconnectingForData);
            return ActiveOutcome::FallBack;
        }
    }
    if (!announced) {
        // Both commands are still owed an answer; a server silent on the pair may not read
        // commands sent together.
        if (sentEarly)
            sendEarly_ = false;
        return noDataConnectionInTime(sentEarly ? 2 : 1);
    }
    if (announced->code != CommandOk) {
        data_.close();
        // The STOR sent with it is answered too: a refusal keeps the dialogue in step, as
        // without the early STOR. A server that went ahead with a STOR that had no data port,
        // or stayed silent, is sent nothing early any more.
        if (sentEarly) {
            bool wentAhead = false;
            const bool inStep = settleReplies(1, &wentAhead);
            if (wentAhead || !inStep)
                sendEarly_ = false;
            if (!inStep)
                session_.reconnect(ftp_status::kReconnectingForData);
        }
        return ActiveOutcome::FallBack;
    }
    portAccepted_ = true;
    if (!sentEarly) {
        const Command store = prepareStore(request);
        if (store.argument)
            requireSafeCommandArgument(store.verb, *store.argument);
        dialogue_.sendLine(store.line());
    }

    const auto onStranger = [this](const QString& address) {
        observer_.status(ftpTransfer, ftp_status::refusedDataConnection(address));
    };
    using Arrival = DataConnection::Arrival;
    Arrival arrival = data_.acceptFromServer(dialogue_.control(), activeConnectDeadline(), onStranger);
    if (arrival == Arrival::NotInTime) {
        // A server that lost the STOR sent with its PORT would be silent on every store.
        if (sentEarly)
            sendEarly_ = false;
        return noDataConnectionInTime();
    }
    const FtpReply started = startedFirst ? *startedFirst : dialogue_.getReply();
    noteStoredName(started);
    if (!isPreliminary(started)) {
        data_.close();
        if (started.code == CannotOpenDataConnection)
            return ActiveOutcome::FallBack;
        if (sentEarly && earlyStoreNotTaken(started, false)) {
            sendEarly_ = false;
            return ActiveOutcome::NotTaken;
        }
        checkStoreStarted(started, request);
    }
    if (arrival == Arrival::ReplyFirst) {
        // The go-ahead came first: now the connection, with a fresh wait of its own.
        arrival = data_.acceptFromServer(dialogue_.control(), activeConnectDeadline(), onStranger);
        if (arrival == Arrival::NotInTime)
            return noDataConnectionInTime();
        if (arrival == Arrival::ReplyFirst) {
            data_.close();
            const FtpReply early = dialogue_.getReply();
            if (early.isOneOf({CannotOpenDataConnection, TransferAborted}))
                return ActiveOutcome::FallBack;
            throw EIdReplyRFCError(early.code, early.text());
        }
    }
    transferAndFinish(file, request);
    return ActiveOutcome::Stored;
}

// Reads the answers still owed to `unanswered` commands whose data connection will not come, each
// within a short wait: a refusal (or PORT's 200) ends a command, a go-ahead is followed by one
// more reply. True when every answer came, so the dialogue is in step. `wentAhead` tells
// whether a go-ahead was among them.
bool FtpStore::settleReplies(int unanswered, bool* wentAhead)
{
    for (; unanswered > 0; --unanswered) {
        const std::optional<FtpReply> answer = dialogue_.getReplyWithin(kSettleWait);
        if (!answer)
            return false;
        if (isPreliminary(*answer)) {
            if (wentAhead)
                *wentAhead = true;
            if (!dialogue_.getReplyWithin(kSettleWait))
                return false;
        }
    }
    return true;
}

// Closing the listener makes a server that still tries to connect give up at once; its answer
// to the store (a go-ahead that came too late is followed by one more) then keeps the dialogue
// in step. A server that stays silent leaves it in an unknown state: a fresh connection.
FtpStore::ActiveOutcome FtpStore::noDataConnectionInTime(int unanswered)
{
    data_.close();
    if (!settleReplies(unanswered))
        session_.reconnect(ftp_status::kReconnectingForData);
    return ActiveOutcome::FallBack;
}

// Passive mode: "PASV" (227) over IPv4, "EPSV" (229) over IPv6, naming the port to connect to,
// always at the address of the server's end of the control connection: a 227 address may be
// private (a server behind NAT) or name a third host.
FtpStore::PassivePort FtpStore::enterPassive()
{
    asio::error_code error;
    const asio::ip::address server = dialogue_.control().socket().remote_endpoint(error).address();
    if (error)
        transport::raiseSocketFailure(error);

    if (server.is_v4()) {
        const std::optional<FtpReply> ahead = dialogue_.takePassiveReplyAhead();
        const FtpReply reply =
            ahead ? *ahead : dialogue_.sendCommand(QStringLiteral("PASV"), std::nullopt, {EnteringPassiveMode});
        const std::optional<PassiveTarget> target = parsePasvReply(reply.text());
        if (!target)
            throw EIdInvalidReply();
        const asio::ip::address_v4 named(target->address);
        if (named != server.to_v4())
            observer_.status(ftpTransfer, ftp_status::ignoringPassiveAddress(transport::addressText(named)));
        return PassivePort{server, target->port};
    }
    const FtpReply reply = dialogue_.sendCommand(QStringLiteral("EPSV"), std::nullopt, {EnteringExtendedPassiveMode});
    const std::optional<quint16> given = parseEpsvReply(reply.text());
    if (!given)
        throw EIdInvalidReply();
    return PassivePort{server, *given};
}

// Passive mode, with the store command sent early where it may be. A server that did not take
// the early STOR (earlyStoreNotTaken) gets the store again one step at a time, and so do the
// later ones on this connection.
void FtpStore::storePassive(LocalFile& file, const Request& request)
{
    if (sendsEarly(request) && storePassiveEarly(file, request) == PassiveOutcome::Stored)
        return;
    const PassivePort target = enterPassive();
    data_.connectToServer(target.address, target.port, transport::deadlineAfter(options_.ConnectTimeout));
    const Command store = prepareStore(request);
    const FtpReply started = dialogue_.command(store.verb, store.argument);
    noteStoredName(started);
    if (!isPreliminary(started))
        data_.close();
    checkStoreStarted(started, request);
    transferAndFinish(file, request);
}

// STOR goes out right after the 227/229: its round trip runs while the connection is made.
FtpStore::PassiveOutcome FtpStore::storePassiveEarly(LocalFile& file, const Request& request)
{
    requireSafeCommandArgument(request.command.verb, *request.command.argument);
    const PassivePort target = enterPassive();
    dialogue_.sendLine(request.command.line());
    std::exception_ptr connectFailure;
    try {
        data_.connectToServer(target.address, target.port, transport::deadlineAfter(options_.ConnectTimeout));
    } catch (const EIdException&) {
        // A stop leaves the connection to put(), as a stop during an active store's wait does.
        if (stops_.aborted() || stops_.interruptPassed() || !dialogue_.isOpen())
            throw;
        data_.close();
        connectFailure = std::current_exception();
    }
    // A server that refuses the store may close its listener before the connection is made:
    // its answer, not the refused connection, tells what happened.
    const std::optional<FtpReply> started =
        connectFailure ? dialogue_.getReplyWithin(kSettleWait) : std::optional<FtpReply>(dialogue_.getReply());
    if (started && !isPreliminary(*started)) {
        data_.close();
        if (earlyStoreNotTaken(*started, true)) {
            sendEarly_ = false;
            return PassiveOutcome::NotTaken;
        }
        checkStoreStarted(*started, request);
    }
    if (connectFailure) {
        // The server went ahead, or said nothing yet: its give-up is still owed. Without it the
        // dialogue is in an unknown state: a fresh connection.
        if (!started || !dialogue_.getReplyWithin(kSettleWait))
            session_.reconnect(ftp_status::kReconnectingForData);
        std::rethrow_exception(connectFailure);
    }
    transferAndFinish(file, request);
    return PassiveOutcome::Stored;
}

void FtpStore::storeWithFallback(LocalFile& file, const Request& request)
{
    if (!passive_) {
        ActiveOutcome outcome = storeActive(file, request);
        // The server did not take the STOR sent with its PORT: the same store one step at a time.
        if (outcome == ActiveOutcome::NotTaken)
            outcome = storeActive(file, request);
        if (outcome == ActiveOutcome::Stored)
            return;
    }
    if (!passive_) {
        observer_.status(ftpTransfer, ftp_status::kSwitchingToPassive);
        passive_ = true;
    }
    storePassive(file, request);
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
    try {
        ByteStream& stream = data_.secure(dialogue_.control(), transport::deadlineAfter(options_.AcceptTimeout));
        request.requireUnchangedFile(file);
        sender_.send(stream, file, request.restartAt);
        // The closing alert tells the server that the file ended here and was not cut off.
        stream.shutdown(transport::deadlineAfter(options_.WriteTimeout));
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
    readFinalReply();
}

void FtpStore::readFinalReply()
{
    const FtpReply final = dialogue_.getReply();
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
