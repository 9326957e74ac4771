#include "platform/ftp/byte_stream.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"
#include "platform/ftp/socket_io.h"
#include "platform/ftp/tls_errors.h"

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
    const std::size_t written = socket_.write_some(asio::buffer(data, size), error);
    return !error && written == size;
}

std::unique_ptr<ByteStream> PlainStream::dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point)
{
    return std::make_unique<PlainStream>(io_, socket);
}

TlsStream::TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName)
    : TlsStream(io, socket, serverName, std::make_shared<TlsContext>())
{
}

TlsStream::TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName,
                     std::shared_ptr<TlsContext> context)
    : io_(io), context_(std::move(context)), serverName_(serverName), channel_(*context_, socket, io, serverName)
{
}

void TlsStream::handshake(SlicedIo::Clock::time_point deadline, bool clearBytesPending)
{
    if (clearBytesPending)
        throw EIdTlsHandshakeFailed(false, QStringLiteral("the server sent unencrypted data after accepting AUTH TLS"));
    channel_.handshake(deadline, false);
}

void TlsStream::writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline)
{
    channel_.writeAll(data, size, deadline);
}

std::size_t TlsStream::readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline)
{
    return channel_.readSome(buffer, capacity, deadline);
}

bool TlsStream::writeNow(const char* data, std::size_t size)
{
    return channel_.writeNow(data, size);
}

void TlsStream::shutdown(SlicedIo::Clock::time_point deadline)
{
    channel_.shutdown(deadline);
}

std::unique_ptr<ByteStream> TlsStream::dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline)
{
    std::unique_ptr<TlsStream> data(new TlsStream(io_, socket, serverName_, context_));
    data->channel_.reuseSessionOf(channel_);
    data->channel_.handshake(deadline, true);
    if (data->channel_.peerFingerprint() != channel_.peerFingerprint()) {
        throw EIdTlsCertificateRejected(QStringLiteral("the data connection presented another certificate than the control connection"),
                                        formatFingerprint(data->channel_.peerFingerprint()));
    }
    return data;
}
