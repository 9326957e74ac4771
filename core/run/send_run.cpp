#include "core/run/send_run.h"

#include "core/log/status_log.h"

namespace {

const QString kWorkDone = QStringLiteral("Работа выполнена.");
const QString kRunInterrupted = QStringLiteral("Передача прервана.");

} // namespace

SendRun::SendRun(std::vector<UploadTransport*> transports, RunQueue& queue, RunView& view, ServerMemory& servers,
                 Settings settings)
    : queue_(queue), view_(view), servers_(servers), settings_(std::move(settings)), transports_(std::move(transports)),
      log_(view, settings_.logSoFar), progress_(view), dispenser_(queue, settings_.connection.checked),
      trust_(view, log_, settings_.settingsPath),
      context_{settings_, queue_, servers_, dispenser_, log_, progress_, trust_, signals_, view_, [this] { openAnotherLane(); }}
{
    for (UploadTransport* transport : transports_)
        lanes_.push_back(std::make_unique<Lane>(int(lanes_.size()), *transport, context_));
}

SendRun::~SendRun()
{
    joinLanes();
}

void SendRun::run()
{
    // A stop that came after an earlier run's last operation is not this run's. Forgotten before
    // the run's own flag is read: a stop asked for from here on is seen by one or the other.
    for (UploadTransport* transport : transports_)
        transport->forgetStop();
    std::exception_ptr failure;
    try {
        // A close asked for while the warning was open ends the run before it connects.
        if (signals_.stopped()) {
            sessionFailed_ = true;
        } else if (firstConnection()) {
            allowed_ = lanesWanted();
            lanes_.front()->work();
            joinLanes();
            // Files no lane could store (every connection was lost on the way) leave the run
            // unfinished.
            if (!signals_.over()) {
                if (dispenser_.anyLeft())
                    sessionFailed_ = true;
                else
                    view_.outcomeShown(kWorkDone);
            }
        }
    } catch (...) {
        // A failure the run does not handle itself: the run still ends (connection closed, log
        // saved), then the window reports it. Further lanes end with the first.
        failure = std::current_exception();
        requestStop();
    }
    joinLanes();
    if (!failure)
        failure = laneFailure_;
    try {
        endRun();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    view_.runEnded(dispenser_.tally(), failure);
}

void SendRun::requestStop()
{
    signals_.stop();
    dispenser_.close();
    for (UploadTransport* transport : transports_)
        transport->requestStop();
}

bool SendRun::firstConnection()
{
    Lane& first = *lanes_.front();
    for (;;) {
        bool failed = false;
        try {
            first.connect();
        } catch (const TransportError& error) {
            first.reportFailure(error);
            failed = true;
        }
        sessionFailed_ = failed;
        // Files dropped during an earlier attempt join the run here.
        if (dispenser_.takeCount() == 0) {
            view_.outcomeShown(kWorkDone);
            return false;
        }
        if (signals_.stopped())
            return false;
        if (!failed)
            return true;
        if (!settings_.retry || signals_.refused() || !signals_.pause(settings_.retryPause))
            return false;
    }
}

int SendRun::lanesWanted() const
{
    const ConnectionSettings& settings = settings_.connection;
    const int wanted = std::min<int>(std::clamp(settings.connections, kMinConnections, kMaxConnections),
                                     int(lanes_.size()));
    return servers_.connectionsAllowed(settings.server, settings.name, wanted);
}

void SendRun::openAnotherLane()
{
    const std::lock_guard lock(lanesMutex_);
    if (signals_.over() || opened_ >= allowed_)
        return;
    Lane& lane = *lanes_[std::size_t(opened_++)];
    threads_.emplace_back([this, &lane] { extraLane(lane); });
}

void SendRun::extraLane(Lane& lane)
{
    try {
        QString limitReason;
        if (lane.open(&limitReason))
            lane.work();
        else if (!limitReason.isEmpty())
            limitReached(lane, limitReason);
        lane.disconnectIfConnected();
    } catch (...) {
        // What the first lane would end the run with (a description copy that cannot be
        // written, the window gone) ends it from here too.
        {
            const std::lock_guard lock(lanesMutex_);
            if (!laneFailure_)
                laneFailure_ = std::current_exception();
        }
        requestStop();
    }
}

void SendRun::limitReached(Lane& lane, const QString& reason)
{
    const std::lock_guard lock(lanesMutex_);
    // The server refuses only this one: the run goes on with the lanes it took, and this server
    // is offered no more of them for the rest of the program's session. The others opened so
    // far count, those still logging in included.
    const int open = opened_ - ++refusedByLimit_;
    servers_.limitConnections(settings_.connection.server, settings_.connection.name, open);
    allowed_ = std::min(allowed_, open);
    if (!limitLogged_) {
        limitLogged_ = true;
        log_.line(lane.number(), connectionRefusedLine(reason));
    }
}

QString SendRun::connectionRefusedLine(const QString& reason)
{
    return QStringLiteral("Сервер не принял ещё одно соединение (%1). Файлы передаются по уже открытым соединениям.")
        .arg(reason.trimmed());
}

void SendRun::joinLanes()
{
    for (;;) {
        std::vector<std::thread> started;
        {
            const std::lock_guard lock(lanesMutex_);
            started.swap(threads_);
        }
        if (started.empty())
            return;
        for (std::thread& thread : started)
            thread.join();
    }
}

void SendRun::endRun()
{
    if (sessionFailed_ || signals_.over())
        view_.outcomeShown(kRunInterrupted);
    lanes_.front()->disconnectIfConnected();
    view_.stopButtonShown(false);
    sessionFailed_ = false;
    status_log::saveLogFile(settings_.logPath, log_.lines());
}
