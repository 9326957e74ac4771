#pragma once
// The bytes of a connection inside TLS (ByteStream): the control connection's stream after AUTH
// TLS, and the streams of its data connections, which resume its session and must show its
// certificate. The TLS library stays behind this header: its users see a ByteStream and, for
// the certificate check after the handshake, the channel (tls_context.h).
#include "platform/ftp/byte_stream.h"

#include <QString>

#include <memory>

class TlsChannel;
class TlsContext;

class TlsStream : public ByteStream {
public:
    // The control connection's stream: a TLS context of its own for the session's lifetime.
    // The handshake is left to the caller (handshake()), which then checks the certificate.
    TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    TlsChannel& channel() { return *channel_; }
    // Bytes the server sent in clear after accepting AUTH TLS would be taken as coming from
    // inside TLS by a careless client: they fail the handshake instead (`clearBytesPending`).
    void handshake(SlicedIo::Clock::time_point deadline, bool clearBytesPending);

    void writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline) override;
    std::size_t readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline) override;
    bool writeNow(const char* data, std::size_t size) override;
    bool shutdown(SlicedIo::Clock::time_point deadline) override;
    // Resumes this stream's session; whoever reached the data port first must be the server
    // whose certificate was checked on this stream.
    std::unique_ptr<ByteStream> dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline) override;

private:
    // A data connection's stream shares the control stream's context (its session store).
    TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName,
              std::shared_ptr<TlsContext> context);

    SlicedIo& io_;
    std::shared_ptr<TlsContext> context_;
    QString serverName_;
    std::unique_ptr<TlsChannel> channel_;
};
