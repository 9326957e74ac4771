/*
 * Makes non-blocking loopback sockets and a pipe that wakes a poll loop. One thread polls
 * readEnd() and calls drain() after it fires, while another calls wake(); both pipe ends are
 * non-blocking, so neither call can hang.
 */
#include "support/relay_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace relay_io {

void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int listenOnLoopback(quint16* port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose; getsockname() then overwrites address with the
    // port chosen.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    makeNonBlocking(fd);
    *port = ntohs(address.sin_port);
    return fd;
}

WakePipe::WakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("the relay cannot make its wake-up pipe");
    read_ = fds[0];
    write_ = fds[1];
}

WakePipe::~WakePipe()
{
    ::close(read_);
    ::close(write_);
}

void WakePipe::wake()
{
    const char byte = 0;
    // A failed write on a full pipe loses nothing: the bytes already in it keep the read end
    // readable.
    [[maybe_unused]] const ssize_t ignored = ::write(write_, &byte, 1);
}

void WakePipe::drain()
{
    char drained[64];
    while (::read(read_, drained, sizeof drained) > 0) {
    }
}

} // namespace relay_io
