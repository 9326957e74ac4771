/*
 * Turns the control connection's byte stream into command lines and replies. Received bytes gather
 * in input_, readLine cuts lines from it, and readReply feeds them to reader_ until a reply is
 * complete; both keep what they hold when a read times out. The streams work on socket_ by
 * reference, so startTls can change the layer while the socket stays. adopt comes before any
 * traffic, and close drops the stream, the input and a half-read reply together.
 */
#include "platform/ftp/control_connection.h"

#include "platform/ftp/tls_stream.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <asio/error.hpp>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

ControlConnection::ControlConnection(SlicedIo& io)
    : io_(io), socket_(io.context()), stream_(std::make_unique<PlainStream>(io_, socket_))
{
}

void ControlConnection::adopt(asio::ip::tcp::socket&& connected)
{
    // Clears what the former connection left, so that none of its bytes are read as a reply from
    // the new one. The plain stream made here refers to the member socket_, so it remains valid
    // across the move.
    close();
    socket_ = std::move(connected);
    asio::error_code error;
    socket_.non_blocking(true, error);
    if (error)
        transport::raiseSocketFailure(error);
}

void ControlConnection::close()
{
    asio::error_code ignored;
    socket_.close(ignored);
    // After the close, which ends any operation a TLS stream still has under way.
    stream_ = std::make_unique<PlainStream>(io_, socket_);
    input_.clear();
    reader_.take();
}

TlsChannel& ControlConnection::startTls(const QString& serverName, SlicedIo::Clock::time_point deadline)
{
    auto tls = std::make_unique<TlsStream>(io_, socket_, serverName);
    TlsStream& stream = *tls;
    // Installed before the handshake: if that throws, stream_ remains the TLS stream until close()
    // puts a plain one back.
    stream_ = std::move(tls);
    stream.handshake(deadline, !input_.isEmpty());
    return stream.channel();
}

void ControlConnection::shutdownStream(SlicedIo::Clock::time_point deadline)
{
    if (socket_.is_open())
        stream_->shutdown(deadline);
}

std::unique_ptr<ByteStream> ControlConnection::dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline)
{
    return stream_->dataStream(socket, deadline);
}

void ControlConnection::writeLine(const QByteArray& line, SlicedIo::Clock::time_point deadline)
{
    const QByteArray wire = line + "\r\n";
    stream_->writeAll(wire.constData(), static_cast<std::size_t>(wire.size()), deadline);
}

void ControlConnection::writeLines(const QList<QByteArray>& lines, SlicedIo::Clock::time_point deadline)
{
    QByteArray wire;
    for (const QByteArray& line : lines)
        wire += line + "\r\n";
    stream_->writeAll(wire.constData(), static_cast<std::size_t>(wire.size()), deadline);
}

bool ControlConnection::writeLineNow(const QByteArray& line)
{
    if (!socket_.is_open())
        return false;
    const QByteArray wire = line + "\r\n";
    return stream_->writeNow(wire.constData(), static_cast<std::size_t>(wire.size()));
}

QByteArray ControlConnection::readLine(SlicedIo::Clock::time_point deadline)
{
    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype end = input_.indexOf('\n', searchFrom);
        if (end >= 0) {
            // With "220 Hi\r\n331" buffered, this returns "220 Hi" and leaves "331" for the next
            // call.
            QByteArray line = input_.left(end);
            input_.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            // The check further down stops only a line still without its end; one chunk can both
            // carry a line past the limit and end it.
            if (line.size() > kMaxLine)
                throw EIdInvalidReply();
            return line;
        }
        if (input_.size() > kMaxLine)
            throw EIdInvalidReply();
        // Bytes already searched hold no line feed, so the next search starts at the new ones.
        searchFrom = input_.size();
        char chunk[4096];
        const std::size_t got = stream_->readSome(chunk, sizeof chunk, deadline);
        input_.append(chunk, static_cast<qsizetype>(got));
    }
}

FtpReply ControlConnection::readReply(SlicedIo::Clock::time_point deadline)
{
    for (;;) {
        switch (reader_.add(readLine(deadline))) {
        case FtpReplyReader::Step::Complete: return reader_.take();
        case FtpReplyReader::Step::Invalid: reader_.take(); throw EIdInvalidReply();
        case FtpReplyReader::Step::NeedMore: break;
        }
    }
}

bool ControlConnection::hasInput()
{
    if (!input_.isEmpty())
        return true;
    // A closed connection counts as input, so a caller waiting for a reply stops at once instead
    // of running to its deadline.
    if (!socket_.is_open())
        return true;
    asio::error_code error;
    const std::size_t available = socket_.available(error);
    if (error || available > 0)
        return true;
    // Nothing buffered: a closed stream reads as end of file at once.
    return peerHasClosed();
}

bool ControlConnection::peerHasClosed()
{
    if (!socket_.is_open())
        return true;
    // Buffered bytes still have to be read, so a close behind them is not reported yet.
    if (!input_.isEmpty())
        return false;
    char probe;
#ifdef Q_OS_WIN
    // Winsock has no MSG_DONTWAIT; the socket is non-blocking since adopt(), so the peek
    // returns would_block at once when nothing has arrived, and eof for a closed stream.
    asio::error_code error;
    socket_.receive(asio::buffer(&probe, 1), asio::socket_base::message_peek, error);
    if (!error)
        return false;
    if (error == asio::error::eof)
        return true;
    return error != asio::error::would_block && error != asio::error::try_again
        && error != asio::error::interrupted;
#else
    // The peek leaves the byte in the socket for the next real read. Zero means the server ended
    // its side; a reset arrives as an error and also counts as closed.
    const ssize_t got = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        return false;
    if (got == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
#endif
}
