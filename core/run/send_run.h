#pragma once
// The send run: from the press of the send button (after the warning about undescribed files) to
// the saved log. It connects and logs in, changes into the folder, stores every queued file that
// is due, marks what arrived, sends each described file's description, retries a failed
// connection when asked to, translates the transport's statuses into the log and saves it.
//
// The files go over lanes, one connection each (lane.h), up to setup.ini's "connections" and the
// transports handed over: the first lane connects as the run begins; while more than one file
// waits, one more lane logs in beside the others, until as many are open as the server takes.
// One dispenser hands them the files in the queue's order, never two with one server name at
// once. The log keeps each file's lines together; a lane other than the first writes lines of
// its own only when something goes wrong with it. A server that refuses one more connection
// with its own "too many" reply keeps the run going on those it took, and is not offered more for
// the rest of the program's session.
//
// run() blocks and belongs on a worker thread (further lanes run on threads of their own);
// requestStop() may come from any thread at any time. The run reports through its view only and
// reads the queue through its requests, so it shares no state with the window.
#include "core/run/dispenser.h"
#include "core/run/lane.h"
#include "core/run/progress_sum.h"
#include "core/run/run_log.h"
#include "core/run/run_queue.h"
#include "core/run/run_settings.h"
#include "core/run/run_signals.h"
#include "core/run/run_view.h"
#include "core/run/server_memory.h"
#include "core/run/trust_gate.h"
#include "platform/transport/upload_transport.h"

#include <QString>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SendRun {
public:
    using Settings = RunSettings;

    // One transport per connection the run may open, the first for the first connection; the run
    // opens at most connection.connections of them. Each is used by this run alone while it runs.
    SendRun(std::vector<UploadTransport*> transports, RunQueue& queue, RunView& view, ServerMemory& servers,
            Settings settings);
    SendRun(UploadTransport& transport, RunQueue& queue, RunView& view, ServerMemory& servers, Settings settings)
        : SendRun(std::vector<UploadTransport*>{&transport}, queue, view, servers, std::move(settings))
    {
    }
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;
    ~SendRun();

    // The whole run, ending with the view's runEnded().
    void run();

    // The stop button or a close of the window: a data transfer under way is aborted, any other
    // wait ends within the transport's grace, a pause between attempts at once; the run then
    // ends at its next item boundary. A stop before run() ends it before it connects.
    void requestStop();

    // The plain line logged once when a server refuses one more connection.
    static QString connectionRefusedLine(const QString& reason);

private:
    // The first lane's connection, attempted again as the retry box says. False when the run
    // ends here (nothing queued, a stop, or no connection).
    bool firstConnection();
    int lanesWanted() const;
    // Called by a lane that took a file while another waits.
    void openAnotherLane();
    void extraLane(Lane& lane);
    void limitReached(Lane& lane, const QString& reason);
    void joinLanes();
    void endRun();

    RunQueue& queue_;
    RunView& view_;
    ServerMemory& servers_;
    const Settings settings_;
    std::vector<UploadTransport*> transports_;

    RunSignals signals_;
    RunLog log_;
    ProgressSum progress_;
    Dispenser dispenser_;
    TrustGate trust_;
    LaneContext context_;
    std::vector<std::unique_ptr<Lane>> lanes_;

    // The run ends with "Передача прервана." (no connection, or files left untried).
    bool sessionFailed_ = false;

    // The lanes beyond the first, their threads and what the server let in.
    std::mutex lanesMutex_;
    std::vector<std::thread> threads_;
    int opened_ = 1;
    int allowed_ = 1;
    int refusedByLimit_ = 0;
    bool limitLogged_ = false;
    // What a lane met that the run does not handle itself: reported at the end.
    std::exception_ptr laneFailure_;
};
