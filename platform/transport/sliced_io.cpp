#include "platform/transport/sliced_io.h"

SlicedIo::Handler SlicedIo::arm()
{
    ++generation_;
    done_ = false;
    result_ = {};
    return Handler(this, generation_);
}

void SlicedIo::complete(unsigned generation, const asio::error_code& error)
{
    if (generation != generation_)
        return;
    done_ = true;
    result_ = error;
}

SlicedIo::Outcome SlicedIo::wait(Clock::time_point deadline)
{
    while (!done_) {
        if (abortRequested && abortRequested())
            return Outcome::Aborted;
        const auto now = Clock::now();
        if (now >= deadline)
            return Outcome::DeadlinePassed;
        if (io_.stopped())
            io_.restart();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        io_.run_one_for(left < kSlice ? left : kSlice);
    }
    return Outcome::Completed;
}

namespace transport {

SlicedIo::Clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
{
    if (timeout <= std::chrono::milliseconds::zero())
        timeout = std::chrono::milliseconds(60000);
    return SlicedIo::Clock::now() + timeout;
}

} // namespace transport
