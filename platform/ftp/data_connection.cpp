/*
 * Brings up, secures and ends the connection that carries a transfer's bytes. It comes in through
 * listen and then acceptFromServer, or goes out through connectToServer; both ways hand their
 * socket to adopt, which makes it non-blocking. secure must follow before finishSending, which
 * uses the stream made there. The waits in acceptFromServer and finishSending also watch the
 * control connection, so they run in slices over the shared io_. An abort surfaces from the waits
 * here as EIdConnClosedGracefully.
 */
#include "platform/ftp/data_connection.h"

#include "platform/ftp/control_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/transport/host_port.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/socket_failure.h"
#include "platform/ftp/socket_io.h"
#include "platform/transport/stop_state.h"

#include <asio/error.hpp>

#include <algorithm>

using namespace ftp;
using tcp = asio::ip::tcp;
using Clock = SlicedIo::Clock;

namespace {

void throwIfFailed(const asio::error_code& error)
{
    if (error)
        transport::raiseSocketFailure(error);
}

} // namespace

DataConnection::DataConnection(SlicedIo& io, StopState& stops)
    : io_(io), stops_(stops), listener_(io.context()), socket_(io.context())
{
}

void DataConnection::close()
{
    // Covers both ways of connecting, whichever is in use. stream_ is left alone, since this may
    // run while the stream is waiting; secure() replaces it.
    asio::error_code ignored;
    socket_.close(ignored);
    listener_.close(ignored);
}

void DataConnection::adopt(tcp::socket&& connected)
{
    socket_ = std::move(connected);
    asio::error_code error;
    socket_.non_blocking(true, error);
    throwIfFailed(error);
}

std::pair<QString, QString> DataConnection::listen(ControlConnection& control)
{
    asio::error_code error;
    // Listening on the control connection's own local address keeps the address family the same
    // and decides between PORT and EPRT below.
    const tcp::endpoint local = control.socket().local_endpoint(error);
    throwIfFailed(error);

    listener_.open(local.protocol(), error);
    throwIfFailed(error);
    // Port 0 lets the system pick a free port, which is read back below for the announcement.
    listener_.bind(tcp::endpoint(local.address(), 0), error);
    throwIfFailed(error);
    listener_.listen(8, error);
    throwIfFailed(error);
    listener_.non_blocking(true, error);
    throwIfFailed(error);
    const tcp::endpoint listening = listener_.local_endpoint(error);
    throwIfFailed(error);
    if (local.address().is_v4())
        return {QStringLiteral("PORT"), portArgument(local.address().to_v4().to_bytes(), listening.port())};
    return {QStringLiteral("EPRT"), eprtArgument(transport::addressText(local.address()), listening.port())};
}

DataConnection::Arrival DataConnection::acceptFromServer(ControlConnection& control, Clock::time_point deadline,
                                                         const std::function<void(const QString&)>& onStranger)
{
    asio::error_code error;
    const asio::ip::address server = control.socket().remote_endpoint(error).address();
    throwIfFailed(error);
    for (;;) {
        // A stop asked for since the last slice (from a status callback, say) is acted on before
        // a connection already waiting is taken, as it would be at the next slice.
        if (stops_.waitMustEnd())
            throw EIdConnClosedGracefully();
        tcp::socket candidate(io_.context());
        tcp::endpoint peer;
        listener_.accept(candidate, peer, error);
        if (!error) {
            // Only the address is compared, because the server's data connection comes from a
            // different port than its control connection.
            if (peer.address() == server) {
                adopt(std::move(candidate));
                listener_.close(error);
                return Arrival::Connected;
            }
            candidate.close(error);
            onStranger(transport::addressText(peer.address()));
            continue;
        }
        if (error == asio::error::connection_aborted)
            continue;
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully(); // the listener was closed by an abort
        if (!isWouldBlock(error))
            transport::raiseSocketFailure(error);
        // Asked only after the accept, so a connection already queued wins over a reply that has
        // also arrived. The listener stays open, so the caller can read the reply and call again.
        if (control.hasInput())
            return Arrival::ReplyFirst;
        if (Clock::now() >= deadline)
            return Arrival::NotInTime;

        // One slice at a time, so that a reply on the control connection is seen as well.
        listener_.async_wait(tcp::acceptor::wait_read, io_.arm());
        const SlicedIo::Outcome outcome = io_.wait(std::min(deadline, Clock::now() + SlicedIo::kSlice));
        if (outcome == SlicedIo::Outcome::Aborted) {
            listener_.cancel(error);
            throw EIdConnClosedGracefully();
        }
        if (outcome == SlicedIo::Outcome::DeadlinePassed) {
            // This may be only the end of a slice. The pending wait is cancelled before the loop
            // arms another, and the deadline check above decides whether time is really up.
            listener_.cancel(error);
            continue;
        }
        if (io_.result() == asio::error::operation_aborted)
            throw EIdConnClosedGracefully();
        throwIfFailed(io_.result());
    }
}

void DataConnection::connectToServer(const asio::ip::address& server, quint16 port, Clock::time_point deadline)
{
    // A local socket, so a failed attempt is closed on the way out and socket_ changes only on
    // success.
    tcp::socket attempt(io_.context());
    attempt.async_connect(tcp::endpoint(server, port), io_.arm());
    const SlicedIo::Outcome outcome = io_.wait(deadline);
    if (outcome == SlicedIo::Outcome::Aborted)
        throw EIdConnClosedGracefully();
    if (outcome == SlicedIo::Outcome::DeadlinePassed)
        throw EIdConnectTimeout();
    throwIfFailed(io_.result());
    adopt(std::move(attempt));
}

bool DataConnection::finishSending(ControlConnection& control, Clock::time_point deadline)
{
    if (stream_->shutdown(deadline))
        return true;
    asio::error_code error;
    // Closes only the sending side: the server sees the end of the file, while its own close can
    // still be received.
    socket_.shutdown(tcp::socket::shutdown_send, error);
    for (;;) {
        if (control.hasInput())
            return true;
        // Anything but "nothing yet" is the server's end: its close, a reset, or bytes it should
        // not send (read and dropped, so that the close that follows is not a reset).
        char drop[512];
        socket_.read_some(asio::buffer(drop), error);
        if (!error)
            continue;
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully(); // closed by an abort
        if (!isWouldBlock(error))
            return true;
        if (Clock::now() >= deadline)
            return false;
        // One slice at a time, so that an answer on the control connection is seen as well.
        socket_.async_wait(tcp::socket::wait_read, io_.arm());
        const SlicedIo::Outcome outcome = io_.wait(std::min(deadline, Clock::now() + SlicedIo::kSlice));
        // The wait is still pending after a slice ends, and must not overlap the one the next pass
        // arms.
        if (outcome != SlicedIo::Outcome::Completed)
            socket_.cancel(error);
        if (outcome == SlicedIo::Outcome::Aborted || io_.result() == asio::error::operation_aborted)
            throw EIdConnClosedGracefully();
    }
}

ByteStream& DataConnection::secure(ControlConnection& control, Clock::time_point deadline)
{
    // Dropped first, so if making the new stream throws, stream_ is empty instead of the last
    // transfer's. socket_ must already be connected by now.
    stream_.reset();
    stream_ = control.dataStream(socket_, deadline);
    return *stream_;
}
