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

SendRun::SendRun(UploadTransport& transport, RunQueue& queue, RunView& view, ServerMemory& servers,
                 Settings settings)
    : transport_(transport), queue_(queue), view_(view), servers_(servers), settings_(std::move(settings)),
      log_(settings_.logSoFar)
{
    transport_.setObserver(this);
}

SendRun::~SendRun()
{
    transport_.setObserver(nullptr);
}

void SendRun::run()
{
    // A stop that came after an earlier run's last operation is not this run's. Forgotten before
    // the run's own flag is read: a stop asked for from here on is seen by one or the other.
    transport_.forgetStop();
    std::exception_ptr failure;
    try {
        // A close asked for while the warning was open ends the run before it connects.
        if (stopped())
            sessionFailed_ = true;
        else
            runConnectionAndItems();
    } catch (...) {
        // A failure the run does not handle itself: the run still ends (connection closed, log
        // saved), then the window reports it.
        failure = std::current_exception();
    }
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
    transport_.requestStop();
}

void SendRun::connectionAttempt()
{
    sessionFailed_ = false;
    if (transport_.connected())
        transport_.disconnect();
    const ConnectionSettings& connection = settings_.connection;
    ServerLogin login{connection.server,
                      connection.name,
                      connection.password,
                      connection.passive || servers_.startsPassive(connection.server, connection.name),
                      connection.utf8,
                      connection.fingerprint,
                      config::trustedServers(settings_.settingsPath)};
    login.trustedServers.insert(trustedThisRun_);
    view_.stopButtonShown(true);
    try {
        transport_.connectAndLogIn(login);
        transport_.changeFolder(connection.folder);
    } catch (const TransportError& error) {
        logStatus(error.Message());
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
        connectionAttempt();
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
            if (!transport_.connected()) {
                sessionFailed_ = true;
                if (settings_.retry && !serverRefused_) {
                    retry = true;
                    break;
                }
                return;
            }
            if (item.sent && settings_.connection.checked)
                continue;
            lastStoreFailed = !storeItem(i, item);
        }
        // The last item's store broke with the connection: with the retry box on it is tried again.
        if (!retry && lastStoreFailed && !stopped() && settings_.retry && !serverRefused_ && !transport_.connected()) {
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

StoreTarget SendRun::targetOf(const QString& remoteName, const QString& localPath) const
{
    const ConnectionSettings& connection = settings_.connection;
    return StoreTarget{connection.server, connection.name, connection.folder, remoteName, localPath};
}

void SendRun::put(const QString& localPath, const QString& remoteName, qint64 restartAt,
                  const std::optional<LocalFileStamp>& resumeStamp)
{
    struct StoreScope {
        explicit StoreScope(SendRun& run) : run(run) { run.storing_ = true; }
        ~StoreScope()
        {
            run.storing_ = false;
            // Active mode failed with this server once: it would fail on every later connection
            // too, and each failure costs a wait.
            if (run.transport_.inPassiveMode())
                run.servers_.markPassive(run.settings_.connection.server, run.settings_.connection.name);
        }
        SendRun& run;
    } scope(*this);
    // Whatever the server held under this name is overwritten from here on: a broken store of
    // another item to the same name can no longer go on. (The item being stored sets its own
    // memory afresh once the store has ended.)
    servers_.forgetBrokenStoresTo(targetOf(remoteName, QString()));
    if (settings_.connection.verify) {
        // A server that cannot tell a checksum is asked once per account, then checked by size.
        const bool wanted = !servers_.checksBySize(settings_.connection.server, settings_.connection.name);
        if (!transport_.computeChecksums(wanted) && wanted)
            checkBySizeFromNowOn();
    }
    transport_.store(localPath, remoteName, restartAt, resumeStamp);
}

bool SendRun::storeItem(int index, const QueueItem& item)
{
    // What is remembered of a broken store counts only for the same server, account, folder,
    // remote name and local file.
    const StoreTarget target = targetOf(item.remoteName, item.localPath);
    std::optional<BrokenStore> memory = servers_.brokenStoreFor(target);
    const LocalFileStamp stamp = resume::localFileStamp(item.localPath);
    view_.itemStoreBegun();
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
            restartAt = resume::resumeOffset(memory, target, stamp, transport_.remoteSize(target.remoteName));
        view_.storeResumesAt(restartAt);
        putCalled = true;
        put(item.localPath, target.remoteName, restartAt,
            restartAt > 0 ? std::optional<LocalFileStamp>(stamp) : std::nullopt);
        if (target.remoteName.isEmpty())
            storedName = transport_.lastStoredName();
        // A server that says the transfer was cut short: the file did not arrive whole, so it
        // is neither marked nor reported as sent.
        const bool confirmed = !transport_.lastStoreCutShort();
        if (confirmed && restartAt > 0 && !transport_.lastResumeRefused()) {
            // A server may take REST and then write from byte 0 all the same: a resumed file
            // counts as sent only when the server's copy has the local file's size. Otherwise
            // the next attempt stores the whole file.
            forget = true;
            stored = resumedCopyIsWhole(target.remoteName, stamp.size);
        } else if (confirmed && settings_.connection.verify) {
            // A copy that differs, or a check that failed, leaves nothing to resume from.
            forget = true;
            stored = storedCopyMatches(target.remoteName);
        } else {
            stored = confirmed;
        }
    } catch (const TransportError& error) {
        logStatus(error.Message());
        endIfServerRefused(error);
    } catch (const EFOpenError& error) {
        logStatus(error.Message());
    }
    // The broken store is history once the whole file went instead, whether or not that arrived.
    if (putCalled && transport_.lastResumeRefused())
        memory.reset();
    servers_.rememberBrokenStore(target, forget ? std::nullopt
                                                : resume::memoryAfterStore(memory, target, stamp, stored,
                                                                           putCalled ? transport_.lastPositionSent() : 0));
    view_.itemStoreEnded();
    outcomes_.insert(index, stored);
    if (stored) {
        // The item as the queue holds it once marked: what its description file is made from.
        const QueueItem now = queue_.markSent(index);
        logLine(QStringLiteral("Передача файла %1 завершена успешно!").arg(upload_queue::fileNamePart(item.localPath)));
        sendDescription(now, storedName);
    } else {
        logLine(QStringLiteral("Не удалось передать файл %1").arg(item.localPath));
    }
    return stored;
}

bool SendRun::resumedCopyIsWhole(const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = transport_.remoteSize(remoteName);
    if (remoteSize == localSize)
        return true;
    logStatus(sizeDiffers(remoteSize, localSize));
    return false;
}

bool SendRun::storedCopyMatches(const QString& remoteName)
{
    // A name the server chose itself is not known here.
    if (remoteName.isEmpty())
        return true;
    const qint64 localSize = transport_.lastPosition();
    if (const std::optional<FileChecksum> ours = transport_.lastChecksum()) {
        const RemoteChecksum theirs = transport_.remoteChecksum(remoteName, localSize);
        switch (theirs.outcome) {
        case RemoteChecksum::Outcome::Told:
            if (theirs.checksum == *ours)
                return true;
            logStatus(QStringLiteral("The file on the server differs from the local file (%1 %2 instead of %3).")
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
    return sizeMatches(remoteName, localSize);
}

bool SendRun::sizeMatches(const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = transport_.remoteSize(remoteName);
    // A server that does not tell sizes cannot have its copies checked.
    if (remoteSize < 0 || remoteSize == localSize)
        return true;
    logStatus(sizeDiffers(remoteSize, localSize));
    return false;
}

void SendRun::checkBySizeFromNowOn()
{
    servers_.markChecksBySize(settings_.connection.server, settings_.connection.name);
}

void SendRun::sendDescription(const QueueItem& item, const QString& storedName)
{
    if (!upload_queue::isDescribed(item.folder, item.description))
        return;
    logLine(QStringLiteral("Начата передача файла описания для %1").arg(item.localPath));
    // A copy that cannot be written goes on to run(), which ends the run and reports it.
    const QByteArray bytes = describe::descriptionFileBytes(item.folder, item.description);
    const QString copy = describe::writeDescriptionCopy(settings_.tempDir, bytes);
    bool sent = false;
    try {
        // Several files stored without a name would otherwise share the one ".txt".
        const QString remoteName = describe::descriptionRemoteName(storedName.isEmpty() ? item.remoteName : storedName);
        put(copy, remoteName);
        // Cut short by the server: the description did not arrive whole either.
        sent = !transport_.lastStoreCutShort() && (!settings_.connection.verify || storedCopyMatches(remoteName));
    } catch (const TransportError& error) {
        // Only the failure line is logged.
        endIfServerRefused(error);
    } catch (...) {
        // Whatever went wrong, only the failure line is logged.
    }
    logLine(sent ? QStringLiteral("Передача описания завершена") : QStringLiteral("Не удалось совершить передачу файла."));
    describe::removeDescriptionCopy(copy);
}

void SendRun::endIfServerRefused(const TransportError& error)
{
    // A server refused on a reconnection inside a store ends the run as at the first connection.
    if (error.serverRefused()) {
        serverRefused_ = true;
        sessionFailed_ = true;
    }
}

void SendRun::endRun()
{
    if (sessionFailed_ || stopped())
        view_.outcomeShown(kRunInterrupted);
    if (transport_.connected())
        transport_.disconnect();
    view_.stopButtonShown(false);
    sessionFailed_ = false;
    status_log::saveLogFile(settings_.logPath, log_);
}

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

void SendRun::logStatus(const QString& text)
{
    view_.statusReported(logged(text, false));
}

void SendRun::logLine(const QString& line)
{
    log_.append(line);
    view_.lineLogged(line);
}

void SendRun::status(TIdStatus kind, const QString& text)
{
    // The store gives up going on and sends the whole file: the bar and the speed count from 0.
    if (storing_ && (text == ftp_status::kResumingRefused || text == ftp_status::kLocalFileChanged))
        view_.storeResumesAt(0);
    const bool transferStep = kind == ftpTransfer;
    if (text == lastStatus_) {
        view_.statusReported(StatusReport{transferStep, false, std::nullopt, std::nullopt});
        return;
    }
    lastStatus_ = text;
    view_.statusReported(logged(text, transferStep));
}

TrustAnswer SendRun::trustUnknownServer(const UnknownServer& server)
{
    const TrustAnswer answer = trust_question::answerFor(view_.askUser(trust_question::about(server)));
    if (answer == TrustAnswer::Refuse)
        return answer;
    // Trusted once is trusted for every later connection of this run.
    trustedThisRun_.insert(server.server, server.fingerprint);
    if (answer == TrustAnswer::Remember) {
        try {
            config::rememberTrustedServer(settings_.settingsPath, server.server, server.fingerprint);
        } catch (const Exception& error) {
            // The server is trusted for this run all the same; the log says why not for later.
            logStatus(error.Message());
        }
    }
    return answer;
}

void SendRun::transferBegun(qint64 size)
{
    view_.transferBegun(size);
}

void SendRun::transferProgress(qint64 position)
{
    view_.transferProgress(position);
}
