#pragma once
// The bytes of one connection, plain or inside TLS. The control connection and every data
// connection read and write through this one interface, so whether a connection is encrypted is
// decided once, when its stream is made, and nowhere else.
//
// Guarantees:
// - writeAll and readSome wait in slices under SlicedIo with a deadline, and raise the family's
//   exceptions (socket_io.h, tls_errors.h).
// - The socket belongs to the connection, not to the stream: closing it ends any wait of the
//   stream at once, and the stream is destroyed only outside its own waits.
// - A data connection's stream is made by the control connection's stream (dataStream): plain
//   beside plain, and beside TLS a TLS stream that resumes the control connection's session and
//   must show the same certificate (tls_stream.h).
#include "platform/transport/sliced_io.h"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Writes every byte; the deadline covers the whole call.
    virtual void writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline) = 0;
    // Reads what is available (at least one byte); the server's close raises
    // EIdConnClosedGracefully.
    virtual std::size_t readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline) = 0;
    // Writes at once without waiting (ABOR from a callback of a running wait, where a wait of
    // its own would take over the one in progress); false when not all went out at once.
    virtual bool writeNow(const char* data, std::size_t size) = 0;
    // Ends the stream's own layer before the socket closes: TLS's closing alert (waiting for
    // the server's until the deadline), nothing for a plain stream. True when the server's end of
    // the layer came (its closing alert, or its close); a plain stream has none. Never raises.
    virtual bool shutdown(SlicedIo::Clock::time_point deadline) = 0;
    // The stream of a data connection that belongs to this (control) stream, over `socket`,
    // ready to carry file bytes; `deadline` bounds what making it secure takes.
    virtual std::unique_ptr<ByteStream> dataStream(asio::ip::tcp::socket& socket,
                                                   SlicedIo::Clock::time_point deadline) = 0;
};

class PlainStream : public ByteStream {
public:
    PlainStream(SlicedIo& io, asio::ip::tcp::socket& socket) : io_(io), socket_(socket) {}

    void writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline) override;
    std::size_t readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline) override;
    bool writeNow(const char* data, std::size_t size) override;
    bool shutdown(SlicedIo::Clock::time_point) override { return false; }
    std::unique_ptr<ByteStream> dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline) override;

private:
    SlicedIo& io_;
    asio::ip::tcp::socket& socket_;
};
