#pragma once
// A send run on a thread of its own, for a window whose thread must never wait for the network.
// Created and destroyed on the window's thread: the run reads a copy of the queue kept current
// from that thread and its events are shown there, in order. The owner destroys it after the view's
// runEnded(); destroying it earlier (the program ends during a run) stops the run, drops the
// events still on their way and waits for the thread.
#include "core/run/owner_mailbox.h"
#include "core/run/queued_run_view.h"
#include "core/run/run_queue.h"
#include "core/run/send_run.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class BackgroundRun {
public:
    // `transports`: one per connection the run may open (SendRun's).
    BackgroundRun(std::vector<UploadTransport*> transports, UploadQueue& queue, RunView& view, ServerMemory& servers,
                  SendRun::Settings settings);
    BackgroundRun(UploadTransport& transport, UploadQueue& queue, RunView& view, ServerMemory& servers,
                  SendRun::Settings settings)
        : BackgroundRun(std::vector<UploadTransport*>{&transport}, queue, view, servers, std::move(settings))
    {
    }
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    void start();
    // From the window's thread (the stop button, a close of the window), at any time.
    void requestStop()
    {
        view_.stopAsked();
        run_.requestStop();
    }
    // The run's events as they reach the window's thread: how the window takes progress.
    QueuedRunView& events() { return view_; }
    // On the window's thread, before start(): the run's events and marks reach it at most once
    // per `interval`, in batches (a window's frame).
    void paceDeliveries(std::chrono::milliseconds interval) { mailbox_.paceDeliveries(interval); }

private:
    // On the window's thread: where the run's requests, events and marks are delivered.
    OwnerMailbox mailbox_;
    std::atomic<bool> abandoned_{false};
    RunQueue queue_;
    QueuedRunView view_;
    SendRun run_;
    std::thread thread_;
};
