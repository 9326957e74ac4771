#pragma once
// What the test relay (tcp_relay.h) and the benchmarks' delaying relay share: non-blocking
// loopback sockets, how much each direction reads and holds, and the pipe that wakes a relay's
// poll loop from another thread.
#include <QtGlobal>

#include <cstddef>

namespace relay_io {

// What one direction holds before it stops reading: far more than any window in flight.
constexpr std::size_t kQueueLimit = 64 * 1024 * 1024;
// How much one read takes.
constexpr std::size_t kReadPiece = 256 * 1024;

// Non-blocking, and without Nagle's delay: a relay passes on what it has at once.
void makeNonBlocking(int fd);

// A non-blocking listening socket on a free 127.0.0.1 port, its port in *port; -1 when there is
// none.
int listenOnLoopback(quint16* port, int backlog);

// A pipe whose read end sits in a relay's poll set: wake() from any thread ends the poll.
class WakePipe {
public:
    // Throws std::runtime_error when there is no pipe to be had.
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int readEnd() const { return read_; }
    void wake();
    // On the relay's thread, after its poll: empties the pipe.
    void drain();

private:
    int read_ = -1;
    int write_ = -1;
};

} // namespace relay_io
