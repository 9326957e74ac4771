/*
 * Tries each read or write at once and turns to awaitReady() only when the kernel would block,
 * then goes round its loop to try again. The socket must be in non-blocking mode, or the first
 * attempt would hold the thread past the deadline and any abort. A descriptor found closed counts
 * as an abort; other errors go to raiseSocketFailure().
 */
#include "platform/ftp/socket_io.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"

#include <asio/error.hpp>

namespace ftp {

bool isWouldBlock(const asio::error_code& error)
{
    return error == asio::error::would_block || error == asio::error::try_again;
}

void awaitReady(SlicedIo& io, asio::ip::tcp::socket& socket, IoDirection direction, SlicedIo::Clock::time_point deadline)
{
    socket.async_wait(direction == IoDirection::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write, io.arm());
    const SlicedIo::Outcome outcome = io.wait(deadline);
    if (outcome != SlicedIo::Outcome::Completed) {
        asio::error_code ignored;
        // Ends the async_wait still pending on the socket, so that it does not stay armed after
        // this call has thrown.
        socket.cancel(ignored);
        if (outcome == SlicedIo::Outcome::Aborted)
            throw EIdConnClosedGracefully();
        if (direction == IoDirection::Read)
            throw EIdReadTimeout();
        throw EIdWriteTimeout();
    }
    if (io.result() == asio::error::operation_aborted || io.result() == asio::error::bad_descriptor)
        throw EIdConnClosedGracefully(); // the socket was closed under the wait (abort)
    if (io.result())
        transport::raiseSocketFailure(io.result());
}

void writeAll(SlicedIo& io, asio::ip::tcp::socket& socket, const char* data, std::size_t size,
              SlicedIo::Clock::time_point deadline)
{
    while (size > 0) {
        asio::error_code error;
        // A write may take only part: of 32768 bytes with 20000 taken, the loop goes on with the
        // remaining 12768.
        const std::size_t written = socket.write_some(asio::buffer(data, size), error);
        if (!error) {
            data += written;
            size -= written;
            continue;
        }
        if (isWouldBlock(error)) {
            // The same time point goes into every wait, so progress on a piece does not extend the
            // deadline.
            awaitReady(io, socket, IoDirection::Write, deadline);
            continue;
        }
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully(); // closed by an abort between two pieces
        transport::raiseSocketFailure(error);
    }
}

std::size_t readSome(SlicedIo& io, asio::ip::tcp::socket& socket, char* buffer, std::size_t capacity,
                     SlicedIo::Clock::time_point deadline)
{
    for (;;) {
        asio::error_code error;
        // The peer's close arrives as asio::error::eof and so raises below instead of returning 0.
        const std::size_t got = socket.read_some(asio::buffer(buffer, capacity), error);
        if (!error)
            return got;
        if (isWouldBlock(error)) {
            awaitReady(io, socket, IoDirection::Read, deadline);
            continue;
        }
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully();
        transport::raiseSocketFailure(error);
    }
}

} // namespace ftp
