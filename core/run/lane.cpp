#include "core/run/lane.h"

#include "core/run/run_queue.h"
#include "core/settings/settings_file.h"
#include "platform/transport/transfer_status_texts.h"

Lane::Lane(int number, UploadTransport& transport, LaneContext& context)
    : number_(number), transport_(transport), context_(context)
{
    transport_.setObserver(this);
}

Lane::~Lane()
{
    transport_.setObserver(nullptr);
}

QString Lane::connectionFailedLine(const QString& reason)
{
    return QStringLiteral("Не удалось открыть ещё одно соединение (%1). Файлы передаются по уже открытым соединениям.")
        .arg(reason.trimmed());
}

void Lane::connect()
{
    if (transport_.connected())
        transport_.disconnect();
    const ConnectionSettings& settings = context_.settings.connection;
    ServerLogin login{settings.server,
                      settings.name,
                      settings.password,
                      settings.passive || context_.servers.startsPassive(settings.server, settings.name),
                      settings.utf8,
                      settings.fingerprint,
                      config::trustedServers(context_.settings.settingsPath)};
    login.trustedServers.insert(context_.trust.trustedThisRun());
    if (showsConnectionSteps())
        context_.view.stopButtonShown(true);
    transport_.connectAndLogIn(login);
    transport_.changeFolder(settings.folder);
}

void Lane::reportFailure(const TransportError& error)
{
    if (showsConnectionSteps())
        logStatus(error.Message());
    else
        logLine(connectionFailedLine(error.Message()));
    if (error.serverRefused())
        context_.ending.refuse();
}

bool Lane::open(QString* limitReason)
{
    try {
        connect();
        return true;
    } catch (const TransportError& error) {
        // A stop during the attempt is no failure of the lane.
        if (context_.ending.stopped())
            return false;
        if (error.connectionLimit()) {
            *limitReason = error.Message();
            return false;
        }
        reportFailure(error);
    }
    return connectAgain();
}

bool Lane::connectAgain()
{
    for (;;) {
        if (!context_.settings.retry || context_.ending.over() || !context_.dispenser.anyLeft())
            return false;
        // Attempts against a server that is down would otherwise follow each other without pause.
        if (!context_.ending.pause(context_.settings.retryPause))
            return false;
        try {
            connect();
            // Files added to the queue meanwhile join the run.
            context_.dispenser.takeCount();
            return true;
        } catch (const TransportError& error) {
            reportFailure(error);
        }
    }
}

void Lane::work()
{
    for (;;) {
        if (context_.ending.over())
            return;
        // A connection lost with the last file (or closed by the server while it waited for a
        // final reply) would fail every further file.
        if (!transport_.connected() && !connectAgain())
            return;
        const std::optional<Dispenser::Ticket> ticket = context_.dispenser.take();
        if (!ticket)
            return;
        if (context_.dispenser.anyLeft() && context_.moreFilesWait)
            context_.moreFilesWait();
        context_.view.outcomeShown(upload_queue::fileNamePart(ticket->item.localPath));
        // Set once the file itself arrived, before its description goes.
        bool arrived = false;
        try {
            storeItem(*ticket, &arrived);
        } catch (...) {
            context_.dispenser.finish(*ticket, arrived);
            throw;
        }
        // The connection broke with this file: with the retry box on, it goes back for this lane
        // (after its pause) or any other to go on from where it broke.
        if (!arrived && !transport_.connected() && context_.settings.retry && !context_.ending.over())
            context_.dispenser.giveBack(*ticket);
        else
            context_.dispenser.finish(*ticket, arrived);
    }
}

void Lane::disconnectIfConnected()
{
    if (transport_.connected())
        transport_.disconnect();
}

void Lane::status(TIdStatus kind, const QString& text)
{
    // The store gives up going on and sends the whole file: the bar and the speed count from 0.
    if (storing_ && (text == ftp_status::kResumingRefused || text == ftp_status::kLocalFileChanged))
        context_.progress.resumesAt(number_, 0);
    const bool transferStep = kind == ftpTransfer;
    // Another lane's own steps stay out of the log unless they belong to a file; so does the end
    // of its connection when a stop cuts it off in the middle of a file: the run's goodbye is the
    // first lane's.
    const bool cutOffByStop = (kind == hsDisconnecting || kind == hsDisconnected) && context_.ending.stopped();
    const bool shown = showsConnectionSteps() || (inGroup_ && !cutOffByStop);
    if (text == lastStatus_) {
        if (shown)
            context_.log.repeatedStatus(number_, transferStep);
        return;
    }
    lastStatus_ = text;
    if (shown)
        context_.log.status(number_, text, transferStep);
}
