/*
 * Puts TLS behind the ByteStream interface by passing reads, writes and shutdown to a TlsChannel,
 * which does the waiting and raises the errors. The control stream creates the TlsContext and its
 * data streams share it, which lets them resume its session. The control handshake must come
 * before dataStream(), which takes the session and the certificate to compare from that channel.
 */
#include "platform/ftp/tls_stream.h"

#include "platform/ftp/tls_context.h"
#include "platform/ftp/tls_errors.h"

using namespace ftp;

TlsStream::TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName)
    : TlsStream(io, socket, serverName, std::make_shared<TlsContext>())
{
}

// context_ is declared before channel_, so it is already filled when *context_ is read, and it is
// released only after the channel.
TlsStream::TlsStream(SlicedIo& io, asio::ip::tcp::socket& socket, const QString& serverName,
                     std::shared_ptr<TlsContext> context)
    : io_(io), context_(std::move(context)), serverName_(serverName),
      channel_(std::make_unique<TlsChannel>(*context_, socket, io, serverName))
{
}

// Destroyed after its socket was closed or outside its own waits (byte_stream.h): the channel
// has no operation left.
TlsStream::~TlsStream() = default;

void TlsStream::handshake(SlicedIo::Clock::time_point deadline, bool clearBytesPending)
{
    if (clearBytesPending)
        throw EIdTlsHandshakeFailed(false, QStringLiteral("the server sent unencrypted data after accepting AUTH TLS"));
    channel_->handshake(deadline, false);
}

void TlsStream::writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline)
{
    channel_->writeAll(data, size, deadline);
}

std::size_t TlsStream::readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline)
{
    return channel_->readSome(buffer, capacity, deadline);
}

bool TlsStream::writeNow(const char* data, std::size_t size)
{
    return channel_->writeNow(data, size);
}

bool TlsStream::shutdown(SlicedIo::Clock::time_point deadline)
{
    return channel_->shutdown(deadline);
}

std::unique_ptr<ByteStream> TlsStream::dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline)
{
    // Plain new because std::make_unique cannot reach the private constructor.
    std::unique_ptr<TlsStream> data(new TlsStream(io_, socket, serverName_, context_));
    // Must precede the handshake: a session can only be offered in its first message.
    data->channel_->reuseSessionOf(*channel_);
    data->channel_->handshake(deadline, true);
    // A resumed handshake carries no certificate and OpenSSL reports the session's, so a
    // difference can only show after a full handshake.
    if (data->channel_->peerFingerprint() != channel_->peerFingerprint()) {
        throw EIdTlsCertificateRejected(QStringLiteral("the data connection presented another certificate than the control connection"),
                                        formatFingerprint(data->channel_->peerFingerprint()));
    }
    return data;
}
