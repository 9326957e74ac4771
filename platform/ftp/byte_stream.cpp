/*
 * Passes the bytes of an unencrypted connection straight to its socket, waiting through SlicedIo
 * except in writeNow, which tries once.
 */
#include "platform/ftp/byte_stream.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"
#include "platform/ftp/socket_io.h"

using namespace ftp;

void PlainStream::writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline)
{
    ftp::writeAll(io_, socket_, data, size, deadline);
}

std::size_t PlainStream::readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline)
{
    return ftp::readSome(io_, socket_, buffer, capacity, deadline);
}

bool PlainStream::writeNow(const char* data, std::size_t size)
{
    asio::error_code error;
    // One attempt on a non-blocking socket. If 4 of 6 bytes are taken the result is false, though
    // those 4 have already gone out.
    const std::size_t written = socket_.write_some(asio::buffer(data, size), error);
    return !error && written == size;
}

std::unique_ptr<ByteStream> PlainStream::dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point)
{
    return std::make_unique<PlainStream>(io_, socket);
}
