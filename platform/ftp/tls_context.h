#pragma once
// FTP over TLS for the FTP client: the client's TLS settings (TlsContext), one TLS stream over a
// connected socket (TlsChannel) and the check of the server's certificate.
//
// Guarantees:
// - TLS 1.2 or newer, the TLS library's default cipher choice; the system's trusted
//   authorities (on Windows the system's root store; elsewhere OpenSSL's default paths,
//   which also honour SSL_CERT_FILE / SSL_CERT_DIR).
// - Every wait (handshake, read, write, shutdown) is one asynchronous operation run through
//   SlicedIo: it has a deadline, checks for a stop between slices, and ends at once when the
//   client is aborted. An operation given up that way is cancelled and run to its end before
//   the stream is destroyed, so no handler outlives its stream.
// - The handshake itself accepts any certificate but remembers the first problem of its chain;
//   checkServerCertificate() then decides, before anything else is sent on the connection.
// - Every data connection resumes the control connection's own TLS session (servers may insist
//   on it so that nobody else can connect to the data port), with TLS 1.3 and 1.2 alike, for any
//   number of files, and must present the same certificate. Sessions the server hands out on
//   data connections are never kept or offered: a server such as proftpd accepts only the
//   control connection's session, and a data connection whose certificate failed the
//   comparison must leave nothing behind.
#include "platform/transport/sliced_io.h"

#include <QByteArray>
#include <QString>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <openssl/x509.h>

#include <cstddef>
#include "platform/transport/upload_transport.h"

#include <functional>
#include <optional>

// The client side of every TLS connection of one FTP session. It keeps the sessions the server
// hands out on the control connection (with TLS 1.3 the session tickets that arrive after the
// handshake, with TLS 1.2 the session of the handshake itself) for as long as the connection
// lasts, so that each data connection can resume the control connection's session. They are
// offered again and again: the servers this client meets accept a control ticket for every data
// connection, and proftpd accepts nothing else.
class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    asio::ssl::context& native() { return context_; }

    // Marks `ssl` as a data connection (before its handshake): sessions it receives are dropped.
    static void markDataConnection(SSL* ssl);
    // Offers the newest session of the control connection to `ssl` (before its handshake);
    // false when there is none.
    bool offerSession(SSL* ssl);

private:
    static int onNewSession(SSL* ssl, SSL_SESSION* session);

    asio::ssl::context context_;
    SSL_SESSION* newest_ = nullptr; // owned: the newest the control connection received
};

class TlsChannel {
public:
    // `socket` is connected and outlives the channel; `serverName` is the host as the user typed
    // it (sent as the server name indication unless it is a numeric address).
    TlsChannel(TlsContext& context, asio::ip::tcp::socket& socket, SlicedIo& io, const QString& serverName);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Makes this channel a data connection that resumes the control connection's session (call
    // before handshake()): the newest the server handed out on `control`, else the one `control`
    // holds. Sessions this channel receives are not kept.
    void reuseSessionOf(const TlsChannel& control);

    // Raises EIdTlsHandshakeFailed, EIdTlsTimeout, EIdConnClosedGracefully (abort) or a socket
    // error.
    void handshake(SlicedIo::Clock::time_point deadline, bool dataConnection);
    // As writeAll / readSome of socket_io.h, through TLS.
    void writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline);
    std::size_t readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline);
    // Sends the closing alert and waits (until the deadline at most) for the server's. True when
    // the server's end came in time (its alert, or the connection's close). Never raises: the
    // connection is about to be closed anyway.
    bool shutdown(SlicedIo::Clock::time_point deadline);
    // Writes at once without waiting (ABOR when a stop cuts a transfer); false when the line could not go
    // out whole at once, or another operation of this channel is under way.
    bool writeNow(const char* data, std::size_t size);

    // SHA-256 of the server's certificate; empty before the handshake or without one.
    QByteArray peerFingerprint() const;
    // "TLSv1.3", "TLSv1.2".
    QString protocol() const;
    // The first problem the chain check met during the handshake (an X509_V_ERR_* value), 0
    // when the chain leads to a trusted authority.
    long chainError() const { return chainError_; }
    // The server's certificate, owned by the channel; nullptr when there is none.
    X509* peerCertificate() const;

private:
    template <typename Start>
    asio::error_code run(Start start, SlicedIo::Clock::time_point deadline, bool* finished);
    void drain();

    TlsContext& context_;
    SlicedIo& io_;
    asio::ip::tcp::socket& socket_;
    mutable asio::ssl::stream<asio::ip::tcp::socket&> stream_; // native_handle() is not const
    long chainError_ = 0;
    int pending_ = 0;
    std::size_t transferred_ = 0;
};

// The check of the server's certificate works on a channel's peer certificate.
#include "platform/ftp/tls_certificate_check.h"
