#include "core/run/send_run.h"

#include "core/describe/description_file.h"
#include "core/log/status_log.h"
#include "core/run/trust_question.h"
#include "core/settings/settings_file.h"
#include "platform/transport/transfer_status_texts.h"

namespace {

const QString kWorkDone = QStringLiteral("Работа выполнена.");
const QString kRunInterrupted = QStringLiteral("Передача прервана.");

QString sizeDiffers(qint64 remoteSize, qint64 localSize)
{
    return QStringLiteral("The file on the server has %1 bytes instead of %2.").arg(remoteSize).arg(localSize);
}

} // namespace

std::vector<std::unique_ptr<SendRun::Connection>> SendRun::connectionsFor(const std::vector<UploadTransport*>& transports)
{
    std::vector<std::unique_ptr<Connection>> connections;
    for (UploadTransport* transport : transports)
        connections.push_back(std::make_unique<Connection>(*this, *transport, int(connections.size())));
    return connections;
}

SendRun::SendRun(std::vector<UploadTransport*> transports, RunQueue& queue, RunView& view, ServerMemory& servers,
                 Settings settings)
    : connections_(connectionsFor(transports)), first_(*connections_.front()), queue_(queue), view_(view),
      servers_(servers), settings_(std::move(settings)), log_(settings_.logSoFar)
{
    for (const auto& connection : connections_)
        connection->transport.setObserver(connection.get());
}

SendRun::~SendRun()
{
    waitForFurtherConnections();
    for (const auto& connection : connections_)
        connection->transport.setObserver(nullptr);
}

void SendRun::run()
{
    // A stop that came after an earlier run's last operation is not this run's. Forgotten before
    // the run's own flag is read: a stop asked for from here on is seen by one or the other.
    for (const auto& connection : connections_)
        connection->transport.forgetStop();
    std::exception_ptr failure;
    try {
        // A close asked for while the warning was open ends the run before it connects.
        if (stopped())
            sessionFailed_ = true;
        else if (connectionsWanted() > 1)
            runOnSeveralConnections();
        else
            runConnectionAndItems();
    } catch (...) {
        // A failure the run does not handle itself: the run still ends (connection closed, log
        // saved), then the window reports it.
        failure = std::current_exception();
    }
    // Further connections end with the first: a failure above stops them first.
    if (failure)
        requestStop();
    waitForFurtherConnections();
    if (!failure)
        failure = furtherFailure_;
    several_ = false;
    try {
        endRun();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    RunTally tally;
    for (const bool arrived : std::as_const(outcomes_))
        ++(arrived ? tally.sent : tally.failed);
    view_.runEnded(tally, failure);
}

void SendRun::requestStop()
{
    {
        const std::lock_guard lock(pauseMutex_);
        stopRequested_ = true;
    }
    pauseEnded_.notify_all();
    for (const auto& connection : connections_)
        connection->transport.requestStop();
}

void SendRun::connectionAttempt(Connection& connection)
{
    if (connection.number == 0)
        sessionFailed_ = false;
    UploadTransport& transport = connection.transport;
    if (transport.connected())
        transport.disconnect();
    const ConnectionSettings& settings = settings_.connection;
    ServerLogin login{settings.server,
                      settings.name,
                      settings.password,
                      settings.passive || servers_.startsPassive(settings.server, settings.name),
                      settings.utf8,
                      settings.fingerprint,
                      config::trustedServers(settings_.settingsPath)};
    {
        const std::lock_guard lock(trustMutex_);
        login.trustedServers.insert(trustedThisRun_);
    }
    if (connection.number == 0) {
        const std::lock_guard lock(shared_);
        view_.stopButtonShown(true);
    }
    transport.connectAndLogIn(login);
    transport.changeFolder(settings.folder);
}

void SendRun::firstConnectionAttempt()
{
    try {
        connectionAttempt(first_);
    } catch (const TransportError& error) {
        logStatus(first_, error.Message());
        sessionFailed_ = true;
        serverRefused_ = error.serverRefused();
    }
}

bool SendRun::pauseBeforeRetry()
{
    // Attempts against a server that is down would otherwise follow each other without pause.
    std::unique_lock lock(pauseMutex_);
    pauseEnded_.wait_for(lock, settings_.retryPause, [this] { return stopped(); });
    return !stopped();
}

void SendRun::runConnectionAndItems()
{
    for (;;) {
        firstConnectionAttempt();
        // Files dropped during an earlier attempt join the run here.
        const int n = queue_.count();
        if (n == 0) {
            view_.outcomeShown(kWorkDone);
            return;
        }
        bool retry = false;
        bool lastStoreFailed = false;
        for (int i = 0; i < n; ++i) {
            if (stopped())
                return;
            if (sessionFailed_) {
                if (settings_.retry && !serverRefused_) {
                    retry = true;
                    break;
                }
                return;
            }
            const QueueItem item = queue_.item(i);
            view_.outcomeShown(upload_queue::fileNamePart(item.localPath));
            // A connection that the server closed (while the client waited for a final reply)
            // would fail every further item: the run goes on as after a failed connection,
            // retried when the retry box is on (the broken item then resumes), ended otherwise.
            if (!first_.transport.connected()) {
                sessionFailed_ = true;
                if (settings_.retry && !serverRefused_) {
                    retry = true;
                    break;
                }
                return;
            }
            if (item.sent && settings_.connection.checked)
                continue;
            lastStoreFailed = !storeItem(first_, i, item);
        }
        // The last item's store broke with the connection: with the retry box on it is tried again.
        if (!retry && lastStoreFailed && !stopped() && settings_.retry && !serverRefused_ && !first_.transport.connected()) {
            sessionFailed_ = true;
            retry = true;
        }
        if (!retry) {
            view_.outcomeShown(kWorkDone);
            return;
        }
        if (!pauseBeforeRetry())
            return;
    }
}

// --- several connections ---------------------------------------------------------------------

int SendRun::connectionsWanted() const
{
    const ConnectionSettings& settings = settings_.connection;
    const int wanted = std::min<int>(std::clamp(settings.connections, kMinConnections, kMaxConnections),
                                     int(connections_.size()));
    return servers_.connectionsAllowed(settings.server, settings.name, wanted);
}

void SendRun::runOnSeveralConnections()
{
    // The first connection goes exactly as a single one does, retries of its attempt included.
    for (;;) {
        firstConnectionAttempt();
        queueCount_ = queue_.count();
        if (queueCount_ == 0) {
            view_.outcomeShown(kWorkDone);
            return;
        }
        if (stopped())
            return;
        if (!sessionFailed_)
            break;
        if (!settings_.retry || serverRefused_ || !pauseBeforeRetry())
            return;
    }
    allowed_ = connectionsWanted();
    several_ = true;
    takeItems(first_);
    waitForFurtherConnections();
    if (stopped() || serverRefused_)
        return;
    // Files left untried: every connection was lost on the way.
    if (next_ < queueCount_) {
        sessionFailed_ = true;
        return;
    }
    view_.outcomeShown(kWorkDone);
}

bool SendRun::nextDueItem(int* index, QueueItem* item)
{
    // Under shared_.
    while (next_ < queueCount_) {
        const int i = next_++;
        QueueItem candidate = queue_.item(i);
        if (candidate.sent && settings_.connection.checked)
            continue;
        *index = i;
        *item = std::move(candidate);
        return true;
    }
    return false;
}

void SendRun::takeItems(Connection& connection)
{
    std::optional<int> again;
    QueueItem againItem;
    for (;;) {
        if (stopped() || serverRefused_)
            return;
        int index = 0;
        QueueItem item;
        if (again) {
            index = *again;
            item = againItem;
            again.reset();
        } else {
            const std::lock_guard lock(shared_);
            if (!nextDueItem(&index, &item))
                return;
            // Another file waits behind this one: one more connection may take it.
            if (next_ < queueCount_ && opened_ < allowed_)
                openFurtherConnection();
            view_.outcomeShown(upload_queue::fileNamePart(item.localPath));
        }
        const bool stored = storeHeldItem(connection, index, item);
        if (stopped() || serverRefused_ || connection.transport.connected())
            continue;
        // The connection broke with this file: with the retry box on, the connection is made
        // again after the pause and the file goes on from where it broke; otherwise this
        // connection ends and the others go on with the rest.
        if (!settings_.retry || !pauseBeforeRetry())
            return;
        try {
            connectionAttempt(connection);
        } catch (const TransportError& error) {
            const std::lock_guard lock(shared_);
            logStatus(connection, error.Message());
            endIfServerRefused(error);
            return;
        }
        if (!stored) {
            again = index;
            againItem = item;
        }
    }
}

void SendRun::openFurtherConnection()
{
    // Under shared_.
    Connection& connection = *connections_[opened_++];
    further_.emplace_back([this, &connection] { furtherConnection(connection); });
}

void SendRun::furtherConnection(Connection& connection)
{
    try {
        try {
            connectionAttempt(connection);
        } catch (const TransportError& error) {
            const std::lock_guard lock(shared_);
            endIfServerRefused(error);
            if (serverRefused_) {
                logStatus(connection, error.Message());
            } else if (!stopped()) {
                // A server that limits connections refuses only this one: the run goes on with
                // those it has, and this server is offered no more of them for the rest of the
                // program's session.
                // The others opened so far, those still logging in included.
                const int open = opened_ - ++refused_;
                servers_.limitConnections(settings_.connection.server, settings_.connection.name, open);
                allowed_ = std::min(allowed_, open);
                if (!refusalLogged_) {
                    refusalLogged_ = true;
                    logLine(connection, connectionRefusedLine(error.Message()));
                }
            }
            if (connection.transport.connected())
                connection.transport.disconnect();
            return;
        }
        takeItems(connection);
        if (connection.transport.connected())
            connection.transport.disconnect();
    } catch (...) {
        // What the first connection would end the run with (a description copy that cannot be
        // written, the window gone) ends it from here too.
        const std::lock_guard lock(shared_);
        if (!furtherFailure_)
            furtherFailure_ = std::current_exception();
        requestStop();
    }
}

QString SendRun::connectionRefusedLine(const QString& reason)
{
    return QStringLiteral("Сервер не принял ещё одно соединение (%1). Файлы передаются по уже открытым соединениям.")
        .arg(reason.trimmed());
}

void SendRun::waitForFurtherConnections()
{
    for (;;) {
        std::vector<std::thread> started;
        {
            const std::lock_guard lock(shared_);
            started.swap(further_);
        }
        if (started.empty())
            return;
        for (std::thread& thread : started)
            thread.join();
    }
}

bool SendRun::storeHeldItem(Connection& connection, int index, const QueueItem& item)
{
    struct Holding {
        Holding(SendRun& run, Connection& connection) : run(run), connection(connection) { connection.holding = true; }
        // Shown also when the store ends with a failure the run does not handle itself.
        ~Holding() { run.showHeldLines(connection); }
        SendRun& run;
        Connection& connection;
    } holding(*this, connection);
    return storeItem(connection, index, item);
}

void SendRun::showHeldLines(Connection& connection)
{
    const std::lock_guard lock(shared_);
    connection.holding = false;
    for (const Connection::HeldLine& line : connection.held) {
        if (line.status)
            view_.statusReported(logged(line.text, false));
        else
            logLine(connection, line.text);
    }
    connection.held.clear();
}

// --- one file ---------------------------------------------------------------------------------

StoreTarget SendRun::targetOf(const QString& remoteName, const QString& localPath) const
{
    const ConnectionSettings& connection = settings_.connection;
    return StoreTarget{connection.server, connection.name, connection.folder, remoteName, localPath};
}

void SendRun::put(Connection& connection, const QString& localPath, const QString& remoteName, qint64 restartAt,
                  const std::optional<LocalFileStamp>& resumeStamp)
{
    UploadTransport& transport = connection.transport;
    struct StoreScope {
        StoreScope(SendRun& run, Connection& connection) : run(run), connection(connection) { connection.storing = true; }
        ~StoreScope()
        {
            connection.storing = false;
            // Active mode failed with this server once: it would fail on every later connection
            // too, and each failure costs a wait.
            if (connection.transport.inPassiveMode())
                run.servers_.markPassive(run.settings_.connection.server, run.settings_.connection.name);
        }
        SendRun& run;
        Connection& connection;
    } scope(*this, connection);
    // Whatever the server held under this name is overwritten from here on: a broken store of
    // another item to the same name can no longer go on. (The item being stored sets its own
    // memory afresh once the store has ended.)
    servers_.forgetBrokenStoresTo(targetOf(remoteName, QString()));
    if (settings_.connection.verify) {
        // A server that cannot tell a checksum is asked once per account, then checked by size.
        const bool wanted = !servers_.checksBySize(settings_.connection.server, settings_.connection.name);
        if (!transport.computeChecksums(wanted) && wanted)
            checkBySizeFromNowOn();
    }
    transport.store(localPath, remoteName, restartAt, resumeStamp);
}

bool SendRun::storeItem(Connection& connection, int index, const QueueItem& item)
{
    UploadTransport& transport = connection.transport;
    // What is remembered of a broken store counts only for the same server, account, folder,
    // remote name and local file.
    const StoreTarget target = targetOf(item.remoteName, item.localPath);
    std::optional<BrokenStore> memory = servers_.brokenStoreFor(target);
    const LocalFileStamp stamp = resume::localFileStamp(item.localPath);
    if (several()) {
        const std::lock_guard lock(shared_);
        if (storesUnderWay_++ == 0) {
            view_.itemStoreBegun();
            view_.storeResumesAt(0);
        }
        connection.measured = true;
    } else {
        view_.itemStoreBegun();
    }
    bool stored = false;
    bool putCalled = false;
    QString storedName;
    // Set when nothing of the broken store may be used again: the server's copy is not what
    // the resumed store meant it to be, or it could not be checked.
    bool forget = false;
    try {
        // The server is asked only about an item whose earlier store broke; a file never
        // stored before goes exactly as always.
        qint64 restartAt = 0;
        if (resume::shouldAskRemoteSize(memory, target, stamp))
            restartAt = resume::resumeOffset(memory, target, stamp, transport.remoteSize(target.remoteName));
        if (several())
            connection.resumesAt = restartAt;
        else
            view_.storeResumesAt(restartAt);
        putCalled = true;
        put(connection, item.localPath, target.remoteName, restartAt,
            restartAt > 0 ? std::optional<LocalFileStamp>(stamp) : std::nullopt);
        if (target.remoteName.isEmpty())
            storedName = transport.lastStoredName();
        // A server that says the transfer was cut short: the file did not arrive whole, so it
        // is neither marked nor reported as sent.
        const bool confirmed = !transport.lastStoreCutShort();
        if (confirmed && restartAt > 0 && !transport.lastResumeRefused()) {
            // A server may take REST and then write from byte 0 all the same: a resumed file
            // counts as sent only when the server's copy has the local file's size. Otherwise
            // the next attempt stores the whole file.
            forget = true;
            stored = resumedCopyIsWhole(connection, target.remoteName, stamp.size);
        } else if (confirmed && settings_.connection.verify) {
            // A copy that differs, or a check that failed, leaves nothing to resume from.
            forget = true;
            stored = storedCopyMatches(connection, target.remoteName);
        } else {
            stored = confirmed;
        }
    } catch (const TransportError& error) {
        logStatus(connection, error.Message());
        endIfServerRefused(error);
    } catch (const EFOpenError& error) {
        logStatus(connection, error.Message());
    }
    // The broken store is history once the whole file went instead, whether or not that arrived.
    if (putCalled && transport.lastResumeRefused())
        memory.reset();
    servers_.rememberBrokenStore(target, forget ? std::nullopt
                                                : resume::memoryAfterStore(memory, target, stamp, stored,
                                                                           putCalled ? transport.lastPositionSent() : 0));
    if (several()) {
        const std::lock_guard lock(shared_);
        connection.resumesAt = connection.toSend = connection.sent = 0;
        connection.measured = false;
        if (--storesUnderWay_ == 0) {
            sumToSend_ = sumSent_ = 0;
            shownToSend_ = -1;
            view_.itemStoreEnded();
        }
        outcomes_.insert(index, stored);
    } else {
        view_.itemStoreEnded();
        outcomes_.insert(index, stored);
    }
    if (stored) {
        // The item as the queue holds it once marked: what its description file is made from.
        const QueueItem now = queue_.markSent(index);
        logLine(connection, QStringLiteral("Передача файла %1 завершена успешно!").arg(upload_queue::fileNamePart(item.localPath)));
        sendDescription(connection, now, storedName);
    } else {
        logLine(connection, QStringLiteral("Не удалось передать файл %1").arg(item.localPath));
    }
    return stored;
}

bool SendRun::resumedCopyIsWhole(Connection& connection, const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = connection.transport.remoteSize(remoteName);
    if (remoteSize == localSize)
        return true;
    logStatus(connection, sizeDiffers(remoteSize, localSize));
    return false;
}

bool SendRun::storedCopyMatches(Connection& connection, const QString& remoteName)
{
    // A name the server chose itself is not known here.
    if (remoteName.isEmpty())
        return true;
    UploadTransport& transport = connection.transport;
    const qint64 localSize = transport.lastPosition();
    if (const std::optional<FileChecksum> ours = transport.lastChecksum()) {
        const RemoteChecksum theirs = transport.remoteChecksum(remoteName, localSize);
        switch (theirs.outcome) {
        case RemoteChecksum::Outcome::Told:
            if (theirs.checksum == *ours)
                return true;
            logStatus(connection,
                      QStringLiteral("The file on the server differs from the local file (%1 %2 instead of %3).")
                          .arg(ours->algorithm, theirs.checksum.hex, ours->hex));
            return false;
        case RemoteChecksum::Outcome::NoAnswer:
            // The transport said so; the file goes unchecked, and so would the next ones.
            checkBySizeFromNowOn();
            return true;
        case RemoteChecksum::Outcome::NotTold:
            checkBySizeFromNowOn();
            break;
        }
    }
    return sizeMatches(connection, remoteName, localSize);
}

bool SendRun::sizeMatches(Connection& connection, const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = connection.transport.remoteSize(remoteName);
    // A server that does not tell sizes cannot have its copies checked.
    if (remoteSize < 0 || remoteSize == localSize)
        return true;
    logStatus(connection, sizeDiffers(remoteSize, localSize));
    return false;
}

void SendRun::checkBySizeFromNowOn()
{
    servers_.markChecksBySize(settings_.connection.server, settings_.connection.name);
}

void SendRun::sendDescription(Connection& connection, const QueueItem& item, const QString& storedName)
{
    if (!upload_queue::isDescribed(item.folder, item.description))
        return;
    logLine(connection, QStringLiteral("Начата передача файла описания для %1").arg(item.localPath));
    // A copy that cannot be written goes on to run(), which ends the run and reports it.
    const QByteArray bytes = describe::descriptionFileBytes(item.folder, item.description);
    const QString copy = describe::writeDescriptionCopy(settings_.tempDir, bytes);
    bool sent = false;
    try {
        // Several files stored without a name would otherwise share the one ".txt".
        const QString remoteName = describe::descriptionRemoteName(storedName.isEmpty() ? item.remoteName : storedName);
        put(connection, copy, remoteName);
        // Cut short by the server: the description did not arrive whole either.
        sent = !connection.transport.lastStoreCutShort()
               && (!settings_.connection.verify || storedCopyMatches(connection, remoteName));
    } catch (const TransportError& error) {
        // Only the failure line is logged.
        endIfServerRefused(error);
    } catch (...) {
        // Whatever went wrong, only the failure line is logged.
    }
    logLine(connection, sent ? QStringLiteral("Передача описания завершена") : QStringLiteral("Не удалось совершить передачу файла."));
    describe::removeDescriptionCopy(copy);
}

void SendRun::endIfServerRefused(const TransportError& error)
{
    // A server refused on a reconnection inside a store ends the run as at the first connection.
    if (error.serverRefused()) {
        serverRefused_ = true;
        sessionFailed_ = true;
        // Every other connection stops too.
        if (several())
            requestStop();
    }
}

void SendRun::endRun()
{
    if (sessionFailed_ || stopped())
        view_.outcomeShown(kRunInterrupted);
    if (first_.transport.connected())
        first_.transport.disconnect();
    view_.stopButtonShown(false);
    sessionFailed_ = false;
    status_log::saveLogFile(settings_.logPath, log_);
}

// --- the log and the view ---------------------------------------------------------------------

StatusReport SendRun::logged(const QString& text, bool transferStep)
{
    StatusReport report;
    report.transferStep = transferStep;
    report.logged = true;
    report.line = status_log::logLineFor(text);
    if (report.line)
        log_.append(*report.line);
    if (!log_.isEmpty())
        report.lastLine = log_.last();
    return report;
}

void SendRun::logStatus(Connection& connection, const QString& text)
{
    if (connection.holding) {
        connection.held.push_back({true, text});
        return;
    }
    const std::lock_guard lock(shared_);
    view_.statusReported(logged(text, false));
}

void SendRun::logLine(Connection& connection, const QString& line)
{
    if (connection.holding) {
        connection.held.push_back({false, line});
        return;
    }
    const std::lock_guard lock(shared_);
    log_.append(line);
    view_.lineLogged(line);
}

void SendRun::status(Connection& connection, TIdStatus kind, const QString& text)
{
    if (several() || connection.number > 0) {
        // A further connection's own steps stay out of the log unless they belong to a file; a
        // file's steps wait for the file's end.
        if (text == connection.lastStatus || (!connection.holding && connection.number > 0))
            return;
        connection.lastStatus = text;
        if (connection.storing && (text == ftp_status::kResumingRefused || text == ftp_status::kLocalFileChanged))
            connection.resumesAt = 0;
        if (connection.holding)
            connection.held.push_back({true, text});
        else
            logStatus(connection, text);
        return;
    }
    // The store gives up going on and sends the whole file: the bar and the speed count from 0.
    if (connection.storing && (text == ftp_status::kResumingRefused || text == ftp_status::kLocalFileChanged))
        view_.storeResumesAt(0);
    const bool transferStep = kind == ftpTransfer;
    if (text == connection.lastStatus) {
        view_.statusReported(StatusReport{transferStep, false, std::nullopt, std::nullopt});
        return;
    }
    connection.lastStatus = text;
    view_.statusReported(logged(text, transferStep));
}

TrustAnswer SendRun::trustUnknownServer(const UnknownServer& server)
{
    // One question at a time: a further connection that meets the same server waits for the
    // answer and takes it.
    const std::lock_guard trustLock(trustMutex_);
    if (trustedThisRun_.value(server.server) == server.fingerprint && !server.fingerprint.isEmpty())
        return TrustAnswer::ThisRun;
    TrustAnswer answer = TrustAnswer::Refuse;
    {
        const std::lock_guard viewLock(shared_);
        answer = trust_question::answerFor(view_.askUser(trust_question::about(server)));
    }
    if (answer == TrustAnswer::Refuse)
        return answer;
    // Trusted once is trusted for every later connection of this run.
    trustedThisRun_.insert(server.server, server.fingerprint);
    if (answer == TrustAnswer::Remember) {
        try {
            config::rememberTrustedServer(settings_.settingsPath, server.server, server.fingerprint);
        } catch (const Exception& error) {
            // The server is trusted for this run all the same; the log says why not for later.
            logStatus(first_, error.Message());
        }
    }
    return answer;
}

void SendRun::transferBegun(Connection& connection, qint64 size)
{
    if (!several()) {
        view_.transferBegun(size);
        return;
    }
    const std::lock_guard lock(shared_);
    if (!connection.measured)
        return;
    // A store that begins again (the resume given up) replaces what its first begin counted.
    sumToSend_ -= connection.toSend;
    sumSent_ -= connection.sent;
    connection.toSend = std::max<qint64>(size - connection.resumesAt, 0);
    connection.sent = 0;
    sumToSend_ += connection.toSend;
    progressChanged();
}

void SendRun::transferProgress(Connection& connection, qint64 position)
{
    if (!several()) {
        view_.transferProgress(position);
        return;
    }
    const std::lock_guard lock(shared_);
    if (!connection.measured || connection.toSend == 0)
        return;
    const qint64 sent = std::clamp<qint64>(position - connection.resumesAt, 0, connection.toSend);
    sumSent_ += sent - connection.sent;
    connection.sent = sent;
    progressChanged();
}

void SendRun::progressChanged()
{
    // Under shared_: the stores under way as one, so the bar, the labels and the speed show the
    // run's work in flight over every connection.
    if (sumToSend_ != shownToSend_) {
        shownToSend_ = sumToSend_;
        view_.transferBegun(sumToSend_);
    }
    view_.transferProgress(sumSent_);
}
