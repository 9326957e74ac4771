#include "platform/sftp/ssh_socket.h"

#include "platform/transport/server_connect.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/transfer_status_texts.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using tcp = asio::ip::tcp;

namespace sftp {

// A stop during a store cuts the connection at checkStop(), so the abort itself does nothing.
SshSocket::SshSocket(const WaitSettings& settings)
    : settings_(settings), stop_(settings_.grace, [] {}), resolver_(io_.context())
{
    io_.abortRequested = [this] { return stop_.waitMustEnd(); };
}

SshSocket::~SshSocket()
{
    close();
}

void SshSocket::open(const transport::HostAndPort& target, Clock::time_point deadline, TransportObserver& report)
{
    const std::vector<tcp::endpoint> candidates = transport::lookUpServer(
        io_, resolver_, target, deadline, [&] { report.status(hsResolving, ftp_status::resolving(target.host)); });
    tcp::socket connected = transport::connectToFirst(io_, candidates, deadline, [&](const tcp::endpoint& endpoint) {
        report.status(hsConnecting, ftp_status::connecting(transport::addressText(endpoint.address())));
    });
    asio::error_code ignored;
    connected.set_option(tcp::no_delay(true), ignored);
    fd_ = connected.release(ignored);
}

void SshSocket::shutdown()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void SshSocket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    loss_ = Loss::None;
}

bool SshSocket::seenClosed()
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

ssize_t SshSocket::receive(void* buffer, size_t length, int flags)
{
    const ssize_t n = ::recv(fd_, buffer, length, flags);
    if (n == 0) {
        peerClosed_ = true;
        return -ECONNRESET;
    }
    return socketResult(n);
}

ssize_t SshSocket::send(const void* buffer, size_t length, int flags)
{
    return socketResult(::send(fd_, buffer, length, flags | MSG_NOSIGNAL));
}

ssize_t SshSocket::socketResult(ssize_t n)
{
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return -EAGAIN;
    socketErrno_ = errno;
    return -errno;
}

void SshSocket::clearFailures()
{
    peerClosed_ = false;
    socketErrno_ = 0;
}

void SshSocket::checkStop()
{
    stop_.actOnRequest();
    if (stop_.aborted()) {
        stop_.clearAbort();
        loss_ = Loss::CutByStop;
        throw EIdConnClosedGracefully();
    }
    if (stop_.interruptPassed())
        lose(EIdConnClosedGracefully());
}

void SshSocket::timedOut(WaitKind kind)
{
    switch (kind) {
    case WaitKind::Connect: lose(EIdConnectTimeout());
    case WaitKind::Read: lose(EIdReadTimeout());
    case WaitKind::Write: lose(EIdWriteTimeout());
    }
    lose(EIdReadTimeout());
}

void SshSocket::waitReady(Clock::time_point deadline, WaitKind kind, short events)
{
    for (;;) {
        checkStop();
        if (Clock::now() >= deadline)
            timedOut(kind);
        const int ready = pollSlice(fd_, events, deadline);
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            lose(EIdSocketError(errno));
    }
}

int SshSocket::pollSlice(int fd, short events, Clock::time_point until)
{
    const auto slice = std::clamp<Clock::duration>(until - Clock::now(), Clock::duration::zero(), SlicedIo::kSlice);
    pollfd p{fd, events, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    return ::poll(&p, fd >= 0 ? 1 : 0, ms);
}

} // namespace sftp
