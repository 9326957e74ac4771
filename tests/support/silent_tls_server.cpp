/*
 * Plays the server's side of an FTP session up to the TLS handshake, on one thread that takes a
 * single connection. The constructor listens before it starts that thread, so port_ is set by the
 * time a caller can ask for host().
 */
#include "support/silent_tls_server.h"

#include "support/loopback_listener.h"

#include <QByteArray>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits at most 20 ms, so that the serving thread sees the destructor's stop.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
}

} // namespace

SilentTlsServer::SilentTlsServer()
{
    listenFd_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
}

SilentTlsServer::~SilentTlsServer()
{
    stop_ = true;
    // The thread may still be polling listenFd_, so it must end before the close.
    thread_.join();
    ::close(listenFd_);
}

void SilentTlsServer::serve()
{
    while (!stop_ && !readable(listenFd_)) {
    }
    if (stop_)
        return;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
        return;
    const char greeting[] = "220 Ready.\r\n";
    ::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
    QByteArray input;
    bool accepted = false;
    while (!stop_) {
        if (!readable(fd))
            continue;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        if (accepted) {
            sawHello_ = true; // the ClientHello: never answered
            continue;
        }
        // A command may arrive in pieces: "AUTH T" followed by "LS\r\n" matches only because all
        // input so far is kept.
        input.append(chunk, got);
        if (input.contains("AUTH TLS\r\n")) {
            const char go[] = "234 Go ahead.\r\n";
            ::send(fd, go, sizeof go - 1, MSG_NOSIGNAL);
            accepted = true;
        }
    }
    ::close(fd);
}
