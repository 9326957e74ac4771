#pragma once
// An FTP peer in this process, on a free loopback port, that completes the TLS 1.3 handshake
// after AUTH TLS and then, instead of answering the user name, sends key updates as fast as it
// can, each asking the client to update its own keys too: records that carry no data, so the
// client's read never completes, yet with bytes always waiting every step of it is ready at
// once. The client does twice the work the server does for each (both of its keys, and an
// answer to write), so the server stays ahead of it; the updates are made in batches into
// memory and sent in large writes. It serves one connection; the flood ends by itself after
// 30 s, and the destructor ends it sooner.
#include "support/test_certificates.h"

#include <QString>
#include <QtGlobal>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

class KeyUpdateFloodServer {
public:
    // Serves with `certificate` and its key. Throws std::runtime_error when it cannot.
    explicit KeyUpdateFloodServer(const TestCertificate& certificate);
    ~KeyUpdateFloodServer();
    KeyUpdateFloodServer(const KeyUpdateFloodServer&) = delete;
    KeyUpdateFloodServer& operator=(const KeyUpdateFloodServer&) = delete;

    // "ftpes://127.0.0.1:<port>"
    QString host() const { return QStringLiteral("ftpes://127.0.0.1:%1").arg(port_); }
    // The socket took nothing for a while: the updates queue up faster than the client reads them.
    bool backedUp() const { return backedUp_; }
    long keyUpdates() const { return keyUpdates_; }

private:
    // The flood ends by itself after this long, also when a client never stops reading.
    static constexpr std::chrono::seconds kFloodLimit{30};
    static constexpr int kUpdatesPerBatch = 256;

    bool waitFor(int fd, short events);
    // Reads away the client's answers: left unread they would fill the socket, the client's
    // writes would block, and its read would stop being ready.
    bool discardInput(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);
    // Sends what OpenSSL wrote into the memory buffer.
    bool flush(int fd, BIO* written);
    bool acceptTls(int fd, SSL* ssl, BIO* written);
    void serve();

    SSL_CTX* context_ = nullptr;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> backedUp_{false};
    std::atomic<long> keyUpdates_{0};
    std::thread thread_;
};
