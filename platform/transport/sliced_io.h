#pragma once
// The one place where a transport waits, FTP and SFTP alike. Every wait (name lookup, connect,
// reply, accept, socket read or write) arms one asynchronous operation and then runs the
// io_context in slices of at most 100 ms until the operation completes, its deadline passes or
// an abort is requested.
// The abort check runs before every slice, so a stop asked for from another thread (or an
// interrupt's grace running out) ends a wait on a stalled server within one slice. Everything
// happens on the calling thread.
//
// A completion of an operation that was given up (deadline, abort) arrives later as a stale
// handler and is ignored: each arm() starts a new generation.
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

class SlicedIo {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSlice{100};

    enum class Outcome { Completed, DeadlinePassed, Aborted };

    asio::io_context& context() { return io_; }

    // Asked before every slice; true ends the wait with Outcome::Aborted.
    std::function<bool()> abortRequested;

    // Starts a new generation and returns the completion handler for the operation about to be
    // started. Extra completion arguments (a resolver's results) are ignored: an operation that
    // needs them wraps the handler and keeps them itself.
    class Handler {
    public:
        Handler(SlicedIo* io, unsigned generation) : io_(io), generation_(generation) {}
        template <typename... Rest>
        void operator()(const asio::error_code& error, Rest&&...) const { io_->complete(generation_, error); }

    private:
        SlicedIo* io_;
        unsigned generation_;
    };
    Handler arm();
    unsigned generation() const { return generation_; }
    bool isCurrent(unsigned generation) const { return generation == generation_; }
    void complete(unsigned generation, const asio::error_code& error);

    Outcome wait(Clock::time_point deadline);
    // The completion's error code after Outcome::Completed.
    const asio::error_code& result() const { return result_; }

private:
    asio::io_context io_;
    unsigned generation_ = 0;
    bool done_ = false;
    asio::error_code result_;
};

namespace transport {

// A deadline `timeout` from now; a timeout of zero or less counts as the default 60 s, so no
// wait is ever unbounded.
SlicedIo::Clock::time_point deadlineAfter(std::chrono::milliseconds timeout);

} // namespace transport
