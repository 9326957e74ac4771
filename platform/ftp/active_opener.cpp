#include "platform/ftp/active_opener.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_session.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/upload_transport.h"

#include <algorithm>

using namespace ftp;
using namespace ftp_reply;
using Clock = SlicedIo::Clock;
using Result = DataOpening::Result;

namespace {

// How long active mode waits for the server's data connection before it falls back to passive
// mode. A server that can reach us connects within milliseconds; one behind a firewall never.
constexpr std::chrono::milliseconds kConnectWait{10000};

} // namespace

Clock::time_point ActiveOpener::connectDeadline() const
{
    return std::min(transport::deadlineAfter(options_.AcceptTimeout), Clock::now() + kConnectWait);
}

DataOpening ActiveOpener::open(const StoreCommand& store)
{
    const auto [announce, argument] = data_.listen(dialogue_.control());
    const QString announcement = announce + QLatin1Char(' ') + argument;
    const bool sentEarly = portAccepted_ && early_.taken && store.early;
    if (sentEarly)
        dialogue_.sendLines({announcement, *store.early});
    else
        dialogue_.sendLine(announcement);

    const Announced answers = readAnnouncementAnswers(sentEarly);
    if (std::optional<DataOpening> refused = announcementRefused(answers, sentEarly))
        return *refused;
    portAccepted_ = true;
    if (!sentEarly)
        dialogue_.sendLine(store.prepare());

    const auto onStranger = [this](const QString& address) {
        observer_.status(ftpTransfer, ftp_status::refusedDataConnection(address));
    };
    using Arrival = DataConnection::Arrival;
    Arrival arrival = data_.acceptFromServer(dialogue_.control(), connectDeadline(), onStranger);
    if (arrival == Arrival::NotInTime) {
        // A server that lost the store command sent with its PORT would be silent on every store.
        if (sentEarly)
            early_.taken = false;
        return noDataConnectionInTime();
    }
    const FtpReply started = answers.started ? *answers.started : dialogue_.getReply();
    if (!isGoAhead(started)) {
        data_.close();
        if (started.code == CannotOpenDataConnection)
            return DataOpening{Result::FallBack, started};
        if (sentEarly && earlyStoreNotTaken(started, false)) {
            early_.taken = false;
            return DataOpening{Result::NotTaken, started};
        }
        return DataOpening{Result::Refused, started};
    }
    if (arrival == Arrival::ReplyFirst) {
        // The go-ahead came first: now the connection, with a fresh wait of its own.
        arrival = data_.acceptFromServer(dialogue_.control(), connectDeadline(), onStranger);
        if (arrival == Arrival::NotInTime)
            return noDataConnectionInTime();
        if (arrival == Arrival::ReplyFirst) {
            data_.close();
            const FtpReply early = dialogue_.getReply();
            if (early.isOneOf({CannotOpenDataConnection, TransferAborted}))
                return DataOpening{Result::FallBack, started};
            throw EIdReplyRFCError(early.code, early.text());
        }
    }
    return DataOpening{Result::Ready, started};
}

// Some servers (pyftpdlib) connect back as soon as they get PORT and answer it only then: behind
// a firewall that answer is as late as the store's would be. Such a server answers a store
// command that came with the PORT before the PORT: a go-ahead can only be the store command's,
// and the PORT's answer follows. It is sent nothing early any more.
ActiveOpener::Announced ActiveOpener::readAnnouncementAnswers(bool sentEarly)
{
    Announced answers;
    answers.announced = dialogue_.getReplyWithin(kConnectWait);
    if (sentEarly && answers.announced && isGoAhead(*answers.announced)) {
        early_.taken = false;
        answers.started = answers.announced;
        answers.announced = dialogue_.getReplyWithin(kConnectWait);
    }
    return answers;
}

// The ways the announcement can fail: no answer in time, or a refusal. Each leaves the dialogue
// in step (or makes a fresh connection) before the store goes in passive mode.
std::optional<DataOpening> ActiveOpener::announcementRefused(const Announced& answers, bool sentEarly)
{
    if (!answers.announced) {
        // Both commands are still owed an answer (the store command its last one, when its
        // go-ahead came first); a server silent on the pair may not read commands sent together.
        if (sentEarly)
            early_.taken = false;
        return noDataConnectionInTime(sentEarly ? 2 : 1);
    }
    if (answers.announced->code == CommandOk)
        return std::nullopt;
    data_.close();
    if (answers.started) {
        // The store command went ahead without a data port: its own end is still owed.
        if (!dialogue_.getReplyWithin(kSettleWait))
            session_.reconnect(ftp_status::kReconnectingForData);
    } else if (sentEarly) {
        // The store command sent with it is answered too: a refusal keeps the dialogue in step,
        // as without the early command. A server that went ahead with a store that had no data
        // port, or stayed silent, is sent nothing early any more.
        bool wentAhead = false;
        const bool inStep = settleReplies(1, &wentAhead);
        if (wentAhead || !inStep)
            early_.taken = false;
        if (!inStep)
            session_.reconnect(ftp_status::kReconnectingForData);
    }
    return DataOpening{Result::FallBack, std::nullopt};
}

// Reads the answers still owed to `unanswered` commands whose data connection will not come, each
// within a short wait: a refusal (or PORT's 200) ends a command, a go-ahead is followed by one
// more reply. True when every answer came, so the dialogue is in step. `wentAhead` tells
// whether a go-ahead was among them.
bool ActiveOpener::settleReplies(int unanswered, bool* wentAhead)
{
    for (; unanswered > 0; --unanswered) {
        const std::optional<FtpReply> answer = dialogue_.getReplyWithin(kSettleWait);
        if (!answer)
            return false;
        if (isGoAhead(*answer)) {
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
DataOpening ActiveOpener::noDataConnectionInTime(int unanswered)
{
    data_.close();
    if (!settleReplies(unanswered))
        session_.reconnect(ftp_status::kReconnectingForData);
    return DataOpening{Result::FallBack, std::nullopt};
}
