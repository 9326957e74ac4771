#include "platform/ftp/passive_opener.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_session.h"
#include "platform/transport/host_port.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/socket_failure.h"
#include "platform/transport/stop_state.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/upload_transport.h"

#include <exception>

using namespace ftp;
using namespace ftp_reply;
using Result = DataOpening::Result;

PassiveOpener::PassivePort PassiveOpener::enterPassive()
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

DataOpening PassiveOpener::open(const StoreCommand& store)
{
    if (early_.taken && store.early)
        return openEarly(*store.early);
    const PassivePort target = enterPassive();
    data_.connectToServer(target.address, target.port, transport::deadlineAfter(options_.ConnectTimeout));
    dialogue_.sendLine(store.prepare());
    const FtpReply started = dialogue_.getReply();
    if (!isGoAhead(started)) {
        data_.close();
        return DataOpening{Result::Refused, started};
    }
    return DataOpening{Result::Ready, started};
}

// The store command goes out right after the 227/229: its round trip runs while the connection
// is made.
DataOpening PassiveOpener::openEarly(const QString& storeLine)
{
    const PassivePort target = enterPassive();
    dialogue_.sendLine(storeLine);
    std::exception_ptr connectFailure;
    try {
        data_.connectToServer(target.address, target.port, transport::deadlineAfter(options_.ConnectTimeout));
    } catch (const EIdException&) {
        // A stop leaves the connection to the store, as a stop during an active store's wait does.
        if (stops_.aborted() || stops_.interruptPassed() || !dialogue_.isOpen())
            throw;
        data_.close();
        connectFailure = std::current_exception();
    }
    // A server that refuses the store may close its listener before the connection is made:
    // its answer, not the refused connection, tells what happened.
    const std::optional<FtpReply> started =
        connectFailure ? dialogue_.getReplyWithin(kSettleWait) : std::optional<FtpReply>(dialogue_.getReply());
    if (started && !isGoAhead(*started)) {
        data_.close();
        if (earlyStoreNotTaken(*started, true)) {
            early_.taken = false;
            return DataOpening{Result::NotTaken, started};
        }
        return DataOpening{Result::Refused, started};
    }
    if (connectFailure) {
        // The server went ahead, or said nothing yet: its give-up is still owed. Without it the
        // dialogue is in an unknown state: a fresh connection.
        if (!started || !dialogue_.getReplyWithin(kSettleWait))
            session_.reconnect(ftp_status::kReconnectingForData);
        std::rethrow_exception(connectFailure);
    }
    return DataOpening{Result::Ready, started};
}
