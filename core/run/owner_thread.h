#pragma once
// A call from a run's worker thread into objects that live on the window's thread, waiting for its
// answer. It goes through the run's mailbox on that thread, behind every call posted before it:
// once the mailbox is destroyed, a call posted to it and not yet run is dropped.
#include "core/run/owner_mailbox.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace owner_thread {

// The owner's side is gone (the program is ending during a run): the request was not answered.
class Abandoned : public std::exception {
public:
    const char* what() const noexcept override { return "the window went away during the run"; }
};

// Runs `work` on `mailbox`'s thread and waits for its result (on that thread itself, directly).
// A failure of `work` is raised here. The wait ends early, raising Abandoned, once `abandoned`
// is set: the owner's thread may then be waiting for this thread to end. `postedUnder`, when
// given, is unlocked once the call is posted (before the wait): the caller's order among other
// posts is kept without holding its lock for as long as the answer takes.
template <typename Work>
auto call(OwnerMailbox& mailbox, const std::atomic<bool>& abandoned, Work work,
          std::unique_lock<std::mutex>* postedUnder = nullptr)
{
    using Result = decltype(work());
    if (QThread::currentThread() == mailbox.thread()) {
        if (postedUnder)
            postedUnder->unlock();
        return work();
    }
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Exchange {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::optional<Stored> result;
        std::exception_ptr failure;
    };
    auto exchange = std::make_shared<Exchange>();
    mailbox.postNow([exchange, work = std::move(work)]() mutable {
        std::optional<Stored> result;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                result = true;
            } else {
                result.emplace(work());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(exchange->mutex);
        exchange->result = std::move(result);
        exchange->failure = failure;
        exchange->done = true;
        exchange->answered.notify_all();
    });
    if (postedUnder)
        postedUnder->unlock();
    std::unique_lock lock(exchange->mutex);
    while (!exchange->answered.wait_for(lock, std::chrono::milliseconds(50), [&] { return exchange->done; })) {
        if (abandoned)
            throw Abandoned();
    }
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*exchange->result);
}

} // namespace owner_thread
