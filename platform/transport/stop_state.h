#pragma once
// What the stop button and its kin have asked of a transport's running operation (FTP or SFTP),
// and when a wait has to give up because of it. A request, from any thread, is only marked here
// and acted on by the operation's thread at its next stop check (each wait slice, each data
// piece): during a data transfer as an abort, otherwise as an interrupt.
#include "platform/transport/sliced_io.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class StopState {
public:
    // `grace` is the transport's setting, read when an interrupt begins; `abortAction` is what an
    // abort does at once (FTP sends ABOR and closes the data connection; SFTP needs nothing).
    StopState(const std::chrono::milliseconds& grace, std::function<void()> abortAction)
        : grace_(grace), abortAction_(std::move(abortAction))
    {
    }

    // A new run starts with no stop of any kind.
    void clearAll()
    {
        aborted_ = false;
        interruptAt_.reset();
        stopRequested_ = false;
    }
    // An abort ends only the operation it hit.
    void clearAbort() { aborted_ = false; }

    void abort()
    {
        aborted_ = true;
        abortAction_();
    }
    // Bounds the running and every later wait; a second interrupt never extends the first.
    void interrupt()
    {
        const auto limit = SlicedIo::Clock::now() + std::max(grace_, std::chrono::milliseconds::zero());
        if (!interruptAt_ || limit < *interruptAt_)
            interruptAt_ = limit;
    }
    // Safe from any thread.
    void request() { stopRequested_ = true; }
    // A connection attempt about to begin: a stop asked for before it has nothing to let finish,
    // so the attempt's first wait ends at once.
    void actOnRequestBeforeConnecting()
    {
        if (stopRequested_.exchange(false))
            interruptAt_ = SlicedIo::Clock::now();
    }
    // On the operation's own thread.
    void actOnRequest()
    {
        if (!stopRequested_.exchange(false))
            return;
        if (transferring_)
            abort();
        else
            interrupt();
    }

    // The question SlicedIo asks before every slice.
    bool waitMustEnd()
    {
        actOnRequest();
        return aborted_ || interruptPassed();
    }
    bool aborted() const { return aborted_; }
    void checkAborted() const;
    bool interruptPassed() const { return interruptAt_ && SlicedIo::Clock::now() >= *interruptAt_; }

    // While file bytes go out, a stop request aborts the transfer instead of interrupting.
    class TransferScope {
    public:
        TransferScope(StopState& state, bool transferring) : state_(state) { state_.transferring_ = transferring; }
        ~TransferScope() { state_.transferring_ = false; }
        TransferScope(const TransferScope&) = delete;
        TransferScope& operator=(const TransferScope&) = delete;

    private:
        StopState& state_;
    };

private:
    const std::chrono::milliseconds& grace_;
    std::function<void()> abortAction_;
    bool aborted_ = false;
    std::optional<SlicedIo::Clock::time_point> interruptAt_;
    std::atomic<bool> stopRequested_{false};
    bool transferring_ = false;
};
