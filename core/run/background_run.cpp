/*
 * Runs the send run on a thread of its own and, on destruction, ends that thread before the
 * members it uses go.
 */
#include "core/run/background_run.h"

BackgroundRun::BackgroundRun(std::vector<UploadTransport*> transports, UploadQueue& queue, RunView& view, ServerMemory& servers,
                             SendRun::Settings settings)
    : queue_(queue, mailbox_),
      view_(view, mailbox_, abandoned_),
      run_(std::move(transports), queue_, view_, servers, std::move(settings))
{
}

BackgroundRun::~BackgroundRun()
{
    if (!thread_.joinable())
        return;
    abandoned_ = true;
    run_.requestStop();
    // Destroying a std::thread that is still joinable would terminate the program.
    thread_.join();
}

void BackgroundRun::start()
{
    thread_ = std::thread([this] { run_.run(); });
}
