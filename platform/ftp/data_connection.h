#pragma once
// The data connection of one store: made either by listening and accepting the server's
// connection (active mode) or by connecting to the server (passive mode), and then made ready
// for file bytes by the control connection's stream (plain, or TLS resuming its session).
//
// Guarantees:
// - Only the address of the server's end of the control connection may connect to the
//   listener: a stranger could inject or steal data, so it is closed and reported, and the
//   wait goes on. A passive connection goes to that same address, whatever the server named.
// - close() only closes sockets, so it is safe from inside a running wait (an abort);
//   the stream is released by releaseStream(), outside its own waits.
#include "platform/ftp/byte_stream.h"
#include "platform/transport/sliced_io.h"

#include <QString>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <utility>

class ControlConnection;
class StopState;

class DataConnection {
public:
    // How the wait for the server's active data connection ended.
    enum class Arrival { Connected, ReplyFirst, NotInTime };

    DataConnection(SlicedIo& io, StopState& stops);

    // Active mode: a listener on the local address of the control connection. Returns the
    // command that announces it and its argument: PORT over IPv4, EPRT over IPv6.
    std::pair<QString, QString> listen(ControlConnection& control);
    // Waits for the server's connection to the listener; a reply on the control connection
    // ends the wait too (the server says it could not connect). `onStranger` gets the address
    // of each connection turned away.
    Arrival acceptFromServer(ControlConnection& control, SlicedIo::Clock::time_point deadline,
                             const std::function<void(const QString& address)>& onStranger);
    // Passive mode: connects to `port` at the address of the server's end of the control
    // connection.
    void connectToServer(const asio::ip::address& server, quint16 port, SlicedIo::Clock::time_point deadline);

    // After the server's 125/150: the stream the file goes through.
    ByteStream& secure(ControlConnection& control, SlicedIo::Clock::time_point deadline);
    // After the file's last byte: tells the server that the file ends here (TLS's closing alert,
    // then the end of the client's direction of the connection) and waits until the server shows
    // it has taken that end: it closes its end of the data connection, or it answers on the
    // control connection. False when it did neither before `deadline`: it has stopped serving
    // this data connection. A stop ends the wait as any wait (EIdConnClosedGracefully).
    bool finishSending(ControlConnection& control, SlicedIo::Clock::time_point deadline);

    void close();
    void releaseStream() { stream_.reset(); }

private:
    void adopt(asio::ip::tcp::socket&& connected);

    SlicedIo& io_;
    StopState& stops_;
    asio::ip::tcp::acceptor listener_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<ByteStream> stream_;
};
