/*
 * Sends command lines and reads replies on the control connection, and turns failures there into a
 * change of the link's state. Sending and reading each check the link and the abort flag first; an
 * exception during the I/O goes through failed() and is rethrown, except for a read timeout in
 * getReplyUntil. Nothing here matches a reply to its command, so callers must read replies in the
 * order they sent the lines.
 */
#include "platform/ftp/ftp_dialogue.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/stop_state.h"
#include "platform/text/cp1251.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/upload_transport.h"

#include <algorithm>

using namespace ftp;
using namespace ftp_reply;
using Clock = SlicedIo::Clock;

FtpDialogue::FtpDialogue(const ClientOptions& options, TransportObserver& observer, SlicedIo& io, StopState& stops,
                         DataConnection& data)
    : options_(options), observer_(observer), stops_(stops), data_(data), control_(io)
{
}

void FtpDialogue::requireLink() const
{
    // Lost is tested first because the test below would match it too and raise the other
    // exception.
    if (link_ == Link::Lost)
        throw EIdClosedSocket();
    if (link_ != Link::Open)
        throw EIdNotConnected();
}

void FtpDialogue::closeAll()
{
    passiveAhead_.reset();
    data_.close();
    control_.close();
}

void FtpDialogue::loseLink()
{
    closeAll();
    // Set before the observer is told, so a callback that asks isOpen() already sees the link
    // gone.
    link_ = Link::Lost;
    switch (lossReport_) {
    case LossReport::Silent: return;
    case LossReport::AfterTransferComplete: lossPending_ = true; return;
    case LossReport::Now:
        observer_.status(hsDisconnected, ftp_status::kDisconnected);
        return;
    }
}

// A failure the caller caused by aborting leaves the link to the caller; any other means the
// dialogue is out of step.
void FtpDialogue::failed()
{
    if (!stops_.aborted())
        loseLink();
}

void FtpDialogue::requireSendableName(const QString& verb, const QString& name) const
{
    requireSafeCommandArgument(verb, name);
    if (!utf8_ && !cp1251::canEncode(name))
        throw EIdUnencodableName(name);
}

QString FtpDialogue::nameFromReply(const QString& name) const
{
    // Encoding back recovers the bytes the server sent: "Я" in UTF-8 is D0 AF, was read as "РЇ",
    // and becomes "Я" again.
    return utf8_ ? QString::fromUtf8(cp1251::encode(name)) : name;
}

void FtpDialogue::sendLine(const QString& line)
{
    sendLines(QStringList{line});
}

void FtpDialogue::sendLines(const QStringList& lines)
{
    requireLink();
    stops_.checkAborted();
    // Forgotten before the write, so a 227 must be kept after its PASV went out, not before.
    passiveAhead_.reset();
    QList<QByteArray> wire;
    for (const QString& line : lines) {
        // Only the verb reaches the callback: a PASS line is shown as "PASS", without the
        // password.
        if (options_.OnCommand)
            options_.OnCommand(line.section(QLatin1Char(' '), 0, 0));
        wire.append(utf8_ ? line.toUtf8() : cp1251::encode(line));
    }
    try {
        control_.writeLines(wire, transport::deadlineAfter(options_.WriteTimeout));
    } catch (const EIdException&) {
        failed();
        throw;
    }
}

FtpReply FtpDialogue::readReplyUntil(Clock::time_point deadline)
{
    FtpReply reply = control_.readReply(deadline);
    // A lone 426/450 may be followed by its second reply after the client went on: that reply
    // comes before the answer to the next command, so it is recognised and skipped here.
    if (lateReplyPossible_) {
        // Cleared before the second read, so at most one reply is skipped: with 226 then 200
        // waiting, the 200 is returned. Both reads share one deadline.
        lateReplyPossible_ = false;
        if (reply.isOneOf({ClosingDataConnection, DataConnectionOpenNoTransfer}))
            reply = control_.readReply(deadline);
    }
    return reply;
}

FtpReply FtpDialogue::getReply()
{
    return getReplyBy(transport::deadlineAfter(options_.ReadTimeout));
}

FtpReply FtpDialogue::getReplyBy(Clock::time_point deadline)
{
    requireLink();
    stops_.checkAborted();
    try {
        return readReplyUntil(deadline);
    } catch (const EIdException&) {
        // A timeout loses the link here as well, since a late answer would be taken for the next
        // command's.
        failed();
        throw;
    }
}

std::optional<FtpReply> FtpDialogue::getReplyWithin(std::chrono::milliseconds wait)
{
    // The read timeout still caps a longer `wait`.
    return getReplyUntil(std::min(transport::deadlineAfter(options_.ReadTimeout), Clock::now() + wait));
}

std::optional<FtpReply> FtpDialogue::getReplyUntil(Clock::time_point deadline)
{
    requireLink();
    stops_.checkAborted();
    try {
        return readReplyUntil(deadline);
    } catch (const EIdReadTimeout&) {
        // Caught ahead of the general handler, which would drop the link.
        return std::nullopt;
    } catch (const EIdException&) {
        failed();
        throw;
    }
}

FtpReply FtpDialogue::expect(FtpReply reply, std::initializer_list<int> accepted)
{
    // A refused code leaves the link open: the reply was read whole, so the dialogue is still in
    // step.
    if (!reply.isOneOf(accepted))
        throw EIdReplyRFCError(reply.code, reply.text());
    return reply;
}

FtpReply FtpDialogue::command(const QString& verb, const std::optional<QString>& argument)
{
    // No argument sends the bare verb; an empty one still adds the blank.
    if (argument)
        requireSafeCommandArgument(verb, *argument);
    sendLine(argument ? verb + QLatin1Char(' ') + *argument : verb);
    return getReply();
}

FtpReply FtpDialogue::sendCommand(const QString& verb, const std::optional<QString>& argument,
                                  std::initializer_list<int> accepted)
{
    return expect(command(verb, argument), accepted);
}
