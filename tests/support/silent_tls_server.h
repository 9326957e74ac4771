#pragma once
// An FTP peer in this process, on a free loopback port, that greets, accepts AUTH TLS ("234")
// and then never answers the client's TLS hello: a handshake whose wait only a deadline or a
// stop can end. It serves one connection; the destructor ends it.
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>

class SilentTlsServer {
public:
    SilentTlsServer();
    ~SilentTlsServer();
    SilentTlsServer(const SilentTlsServer&) = delete;
    SilentTlsServer& operator=(const SilentTlsServer&) = delete;

    // "ftpes://127.0.0.1:<port>"
    QString host() const { return QStringLiteral("ftpes://127.0.0.1:%1").arg(port_); }
    // The client's hello came after the "234".
    bool sawHello() const { return sawHello_; }

private:
    void serve();

    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawHello_{false};
    std::thread thread_;
};
