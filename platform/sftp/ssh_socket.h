#pragma once
// The SFTP transport's TCP connection and every wait on it. The name lookup and the connect run
// on the shared sliced waits (platform/transport/server_connect.h); after them libssh2 drives the
// socket in non-blocking mode through receive() and send(), and each wait polls it in slices of
// at most 100 ms until it is ready, the wait's deadline passes or a stop ends the wait.
//
// Nothing here closes the connection or reports its end: a failure of the link is marked (loss())
// and raised, and the transport's face, which catches it, closes the connection.
#include "platform/transport/host_port.h"
#include "platform/transport/sliced_io.h"
#include "platform/transport/stop_state.h"
#include "platform/transport/upload_transport.h"

#include <asio/ip/tcp.hpp>

#include <libssh2.h>

#include <chrono>

namespace sftp {

using Clock = std::chrono::steady_clock;

// Which wait ran out: its deadline's failure names it ("Connect timed out.", "Read timed out.",
// "Write timed out.").
enum class WaitKind { Connect, Read, Write };

// The transport's settings the waits read, each when a wait begins.
struct WaitSettings {
    const std::chrono::milliseconds& read;
    const std::chrono::milliseconds& write;
    const std::chrono::milliseconds& grace; // how long a stop outside a store lets a wait go on
};

class SshSocket {
public:
    enum class Loss {
        None,
        Lost,      // the link broke, a wait ran out or a stop's grace passed
        CutByStop, // a stop came while a store's bytes went out: the store ends at once
    };

    explicit SshSocket(const WaitSettings& settings);
    ~SshSocket();
    SshSocket(const SshSocket&) = delete;
    SshSocket& operator=(const SshSocket&) = delete;

    // Looks the server up and connects within the deadline, reporting "Resolving hostname <host>."
    // (names only) and "Connecting to <address>."; raises the lookup's and the connect's failures.
    void open(const transport::HostAndPort& target, Clock::time_point deadline, TransportObserver& report);
    int fd() const { return fd_; }
    // Shuts the socket down both ways, so that nothing waits on it any more.
    void shutdown();
    // Closes the socket and forgets its loss and what the callbacks saw.
    void close();
    // Whether the server closed the connection or the socket failed, seen without reading.
    bool seenClosed();

    // What libssh2 reads and writes through (the session's socket callbacks). They remember why
    // the socket failed: the server's close, or the system's error number for the message.
    ssize_t receive(void* buffer, size_t length, int flags);
    ssize_t send(const void* buffer, size_t length, int flags);
    bool peerClosed() const { return peerClosed_; }
    int socketError() const { return socketErrno_; }
    void clearFailures();

    StopState& stop() { return stop_; }
    // Raises when a stop ends the running wait: during a store at once, otherwise after the grace.
    void checkStop();
    // Waits in slices until the socket is ready for `events` (POLLIN, POLLOUT).
    void waitReady(Clock::time_point deadline, WaitKind kind, short events);
    // One slice of a wait on `fd` (none for -1), cut short at `until`: poll()'s result.
    int pollSlice(int fd, short events, Clock::time_point until);

    Clock::time_point readDeadline() const { return transport::deadlineAfter(settings_.read); }
    Clock::time_point writeDeadline() const { return transport::deadlineAfter(settings_.write); }

    // Marks the link lost and raises the failure.
    template <class Failure>
    [[noreturn]] void lose(const Failure& failure)
    {
        loss_ = Loss::Lost;
        throw failure;
    }
    [[noreturn]] void timedOut(WaitKind kind);
    Loss loss() const { return loss_; }

private:
    // A byte count as it is; a failure as libssh2 wants it (-errno), remembered unless it only
    // means "not now".
    ssize_t socketResult(ssize_t n);

    WaitSettings settings_;
    StopState stop_;
    // The name lookup and the connect wait here; everything later polls the socket itself.
    SlicedIo io_;
    asio::ip::tcp::resolver resolver_;
    int fd_ = -1;
    bool peerClosed_ = false;
    int socketErrno_ = 0;
    Loss loss_ = Loss::None;
};

} // namespace sftp
