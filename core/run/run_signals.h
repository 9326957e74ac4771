#pragma once
// What ends a run early, as every lane sees it: the user's stop, and a server whose identity was
// refused (trying again cannot help, so no lane tries again, whatever the retry box says). Also
// the pause between two connection attempts, which a stop ends at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class RunSignals {
public:
    bool stopped() const { return stopped_; }
    bool refused() const { return refused_; }
    // No lane takes another file.
    bool over() const { return stopped_ || refused_; }

    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        pauseEnded_.notify_all();
    }
    void refuse() { refused_ = true; }

    // Between two connection attempts; false when a stop ended it.
    bool pause(std::chrono::milliseconds length)
    {
        std::unique_lock lock(mutex_);
        pauseEnded_.wait_for(lock, length, [this] { return stopped_.load(); });
        return !stopped_;
    }

private:
    std::atomic<bool> stopped_{false};
    std::atomic<bool> refused_{false};
    std::mutex mutex_;
    std::condition_variable pauseEnded_;
};
