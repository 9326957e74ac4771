#pragma once
// The control connection's line layer: writes one command line ending in CR LF, reads lines
// (CR LF or a bare LF), and assembles them into replies. Every read and write has a deadline. A
// reply line longer than 64 KiB, a whole reply past FtpReplyReader's bounds or a first line
// without a code raises EIdInvalidReply, so a broken server cannot make the client buffer
// without end. Raised failures leave the connection to the caller, which decides whether it is
// still usable.
#include "platform/ftp/byte_stream.h"
#include "platform/ftp/ftp_reply.h"
#include "platform/transport/sliced_io.h"

#include <QByteArray>
#include <QList>
#include <asio/ip/tcp.hpp>

#include <memory>

class TlsChannel;

class ControlConnection {
public:
    static constexpr qsizetype kMaxLine = 64 * 1024;

    explicit ControlConnection(SlicedIo& io);

    asio::ip::tcp::socket& socket() { return socket_; }
    bool isOpen() const { return socket_.is_open(); }
    // Takes over a connected socket and switches it to non-blocking mode.
    void adopt(asio::ip::tcp::socket&& connected);
    void close();

    // Switches to TLS after the server accepted "AUTH TLS": from here on every line travels
    // inside TLS. Bytes the server sent in clear after its acceptance would be taken as coming
    // from inside TLS by a careless client, so they fail the handshake instead.
    TlsChannel& startTls(const QString& serverName, SlicedIo::Clock::time_point deadline);
    // Ends the stream's own layer (TLS's closing alert, waiting for the server's until the
    // deadline); plain: nothing.
    void shutdownStream(SlicedIo::Clock::time_point deadline);
    // The stream a data connection over `socket` uses beside this connection (ByteStream).
    std::unique_ptr<ByteStream> dataStream(asio::ip::tcp::socket& socket, SlicedIo::Clock::time_point deadline);

    void writeLine(const QByteArray& line, SlicedIo::Clock::time_point deadline);
    // Several command lines in one write, so that they leave together (one segment, one TLS
    // record) instead of the later ones waiting for the acknowledgement of the first.
    void writeLines(const QList<QByteArray>& lines, SlicedIo::Clock::time_point deadline);
    // Writes a short line at once, without waiting: for a line sent from inside a callback of a
    // running wait (ABOR from the stop button), where a wait of its own would take over the one
    // in progress. False when the kernel did not take the whole line at once (a full send
    // buffer) or the connection failed; the caller then gives up on the line.
    bool writeLineNow(const QByteArray& line);
    // A reply whose deadline passed halfway is kept: the next call goes on with it.
    FtpReply readReply(SlicedIo::Clock::time_point deadline);
    // Without waiting: true when something can be read now (a reply has begun to arrive, or the
    // server closed or reset the connection).
    bool hasInput();

    // Without waiting: true when the server has closed its end or reset the connection and no
    // unread data is left before that.
    bool peerHasClosed();

private:
    QByteArray readLine(SlicedIo::Clock::time_point deadline);

    SlicedIo& io_;
    asio::ip::tcp::socket socket_;
    QByteArray input_;
    FtpReplyReader reader_;
    // Plain until startTls; a plain one again after close().
    std::unique_ptr<ByteStream> stream_;
};
