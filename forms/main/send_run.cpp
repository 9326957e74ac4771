#include "forms/main/send_run.h"

#include "core/describe/description_file.h"
#include "core/resume/broken_store.h"
#include "core/queue/upload_queue.h"
#include "platform/errors/io_error.h"
#include "platform/ftp/id_ftp.h"
#include "platform/transport/transfer_status_texts.h"

#include <QEventLoop>
#include <QTimer>

namespace {

const QString kGuestUser = QStringLiteral("Anonymous");
const QString kGuestPassword = QStringLiteral("Guestpass");
const QString kWorkDone = QStringLiteral("Работа выполнена.");
const QString kRunInterrupted = QStringLiteral("Передача прервана.");

// One server as one account sees it: the server text as typed and the user name.
QString serverAccount(const QString& server, const QString& user)
{
    return server + QChar(0) + user;
}

} // namespace

SendRun::SendRun(TIdFTP& ftp, UploadQueue& queue, SendRunView& view, QString tempDir)
    : ftp_(ftp), queue_(queue), view_(view), tempDir_(std::move(tempDir))
{
}

bool SendRun::begin()
{
    running_ = true;
    stopRequested_ = false;
    view_.lockControls();
    // Only the cancel button (or Escape) stops here; the close box lets the run go on.
    if (!view_.confirmUndescribed()) {
        finish();
        return false;
    }
    return true;
}

void SendRun::send(const Settings& settings)
{
    settings_ = settings;
    std::exception_ptr failure;
    try {
        // A close asked for while the warning was open ends the run before it connects.
        if (stopRequested_)
            sessionFailed_ = true;
        else
            runConnectionAndItems();
    } catch (...) {
        // A failure the run does not handle itself: the window goes back to rest with the
        // connection closed first, then the failure goes on to the error box.
        failure = std::current_exception();
    }
    try {
        endRun();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    finish();
    if (failure)
        std::rethrow_exception(failure);
}

void SendRun::connectionAttempt()
{
    sessionFailed_ = false;
    if (ftp_.Connected())
        ftp_.Disconnect();
    const ConnectionSettings& connection = settings_.connection;
    ftp_.Username = connection.guest ? kGuestUser : connection.name;
    ftp_.Password = connection.guest ? kGuestPassword : connection.password;
    ftp_.Host = connection.server;
    ftp_.Passive = connection.passive || passiveServers_.contains(serverAccount(ftp_.Host, ftp_.Username));
    ftp_.Utf8 = connection.utf8;
    ftp_.Fingerprint = connection.fingerprint;
    view_.showStopButton(true);
    try {
        ftp_.Connect();
        ftp_.ChangeDir(connection.folder);
    } catch (const EIdException& error) {
        view_.logStatus(error.Message());
        sessionFailed_ = true;
    }
}

void SendRun::pauseBeforeRetry()
{
    // Attempts against a server that is down would otherwise follow each other without pause.
    QEventLoop wait;
    QTimer::singleShot(RetryPause, &wait, &QEventLoop::quit);
    retryWait_ = &wait;
    wait.exec();
    retryWait_ = nullptr;
}

void SendRun::runConnectionAndItems()
{
    for (;;) {
        connectionAttempt();
        const int n = queue_.count();
        if (n == 0) {
            view_.showOutcome(kWorkDone);
            return;
        }
        bool retry = false;
        bool lastStoreFailed = false;
        for (int i = 0; i < n; ++i) {
            if (stopRequested_)
                return;
            if (sessionFailed_) {
                if (settings_.retry) {
                    retry = true;
                    break;
                }
                return;
            }
            view_.showOutcome(upload_queue::fileNamePart(queue_.item(i).localPath));
            // A connection that the server closed (while the client waited for a final reply)
            // would fail every further item: the run goes on as after a failed connection,
            // retried when the retry box is on (the broken item then resumes), ended otherwise.
            if (connectionLost()) {
                sessionFailed_ = true;
                if (settings_.retry) {
                    retry = true;
                    break;
                }
                return;
            }
            if (queue_.item(i).sent && settings_.connection.checked)
                continue;
            lastStoreFailed = !storeItem(i);
        }
        // The last item's store broke with the connection: with the retry box on it is tried again.
        if (!retry && lastStoreFailed && !stopRequested_ && settings_.retry && connectionLost()) {
            sessionFailed_ = true;
            retry = true;
        }
        if (!retry) {
            view_.showOutcome(kWorkDone);
            return;
        }
        pauseBeforeRetry();
        if (stopRequested_)
            return;
    }
}

bool SendRun::connectionLost()
{
    return !ftp_.Connected();
}

void SendRun::put(const QString& localPath, const QString& remoteName, qint64 restartAt,
                  const std::optional<LocalFileStamp>& resumeStamp)
{
    struct StoreScope {
        explicit StoreScope(SendRun& run) : run(run) { run.storing_ = true; }
        ~StoreScope()
        {
            run.storing_ = false;
            run.transferring_ = false;
            // Active mode failed with this server once: it would fail on every later connection
            // too, and each failure costs a wait.
            if (run.ftp_.InPassiveMode())
                run.passiveServers_.insert(serverAccount(run.ftp_.Host, run.ftp_.Username));
        }
        SendRun& run;
    } scope(*this);
    // Whatever the server held under this name is overwritten from here on: a broken store of
    // another item to the same name can no longer go on. (The item being stored sets its own
    // memory afresh once the store has ended.)
    forgetBrokenStoresTo(remoteName);
    ftp_.Put(localPath, remoteName, false, restartAt, resumeStamp);
}

void SendRun::forgetBrokenStoresTo(const QString& remoteName)
{
    const StoreTarget where{ftp_.Host, ftp_.Username, settings_.connection.folder, remoteName, QString()};
    for (int i = 0; i < queue_.count(); ++i) {
        const std::optional<BrokenStore>& memory = queue_.item(i).brokenStore;
        if (memory && resume::sameRemoteFile(memory->target, where))
            queue_.setBrokenStore(i, std::nullopt);
    }
}

bool SendRun::storeItem(int index)
{
    const QString path = queue_.item(index).localPath;
    // What the item remembers of a broken store counts only for the same server, account,
    // folder, remote name and local file.
    const StoreTarget target{ftp_.Host, ftp_.Username, settings_.connection.folder,
                             queue_.item(index).remoteName, path};
    std::optional<BrokenStore> memory = queue_.item(index).brokenStore;
    const LocalFileStamp stamp = resume::localFileStamp(path);
    view_.storeStarting();
    bool stored = false;
    bool putCalled = false;
    // Set when nothing of the broken store may be used again: the server's copy is not what
    // the resumed store meant it to be, or it could not be checked.
    bool forget = false;
    try {
        // The server is asked only about an item whose earlier store broke; a file never
        // stored before goes exactly as always.
        qint64 restartAt = 0;
        if (resume::shouldAskRemoteSize(memory, target, stamp))
            restartAt = resume::resumeOffset(memory, target, stamp, ftp_.Size(target.remoteName));
        view_.storeResumesAt(restartAt);
        putCalled = true;
        put(path, target.remoteName, restartAt, restartAt > 0 ? std::optional<LocalFileStamp>(stamp) : std::nullopt);
        // A server that ends the transfer with 426 or 450 has cut it short: the file did not
        // arrive whole, so it is neither marked nor reported as sent.
        stored = !ftp_.LastTransferAborted();
        // A server may take REST and then write from byte 0 all the same: a resumed file counts
        // as sent only when the server's copy has the local file's size. Otherwise the next
        // attempt stores the whole file.
        if (stored && restartAt > 0 && !ftp_.LastResumeRefused()) {
            forget = true;
            stored = resumedCopyIsWhole(target.remoteName, stamp.size);
        }
    } catch (const EIdException& error) {
        view_.logStatus(error.Message());
    } catch (const EFOpenError& error) {
        view_.logStatus(error.Message());
    }
    // The broken store is history once the whole file went instead, whether or not that arrived.
    if (putCalled && ftp_.LastResumeRefused())
        memory.reset();
    queue_.setBrokenStore(index, forget ? std::nullopt
                                        : resume::memoryAfterStore(memory, target, stamp, stored,
                                                                   putCalled ? ftp_.LastPosition() : 0));
    view_.storeEnded();
    if (stored) {
        queue_.setSent(index, true);
        view_.appendLogLine(
            QStringLiteral("Передача файла %1 завершена успешно!").arg(upload_queue::fileNamePart(path)));
        SendDescription(index);
    } else {
        view_.appendLogLine(QStringLiteral("Не удалось передать файл %1").arg(path));
    }
    return stored;
}

bool SendRun::resumedCopyIsWhole(const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = ftp_.Size(remoteName);
    if (remoteSize == localSize)
        return true;
    view_.logStatus(QStringLiteral("The file on the server has %1 bytes instead of %2.").arg(remoteSize).arg(localSize));
    return false;
}

void SendRun::SendDescription(int index)
{
    const QueueItem item = queue_.item(index);
    if (!upload_queue::isDescribed(item.folder, item.description))
        return;
    view_.appendLogLine(QStringLiteral("Начата передача файла описания для %1").arg(item.localPath));
    // A copy that cannot be written goes on to the run, which ends and reports it.
    const QByteArray bytes = describe::descriptionFileBytes(item.folder, item.description);
    const QString copy = describe::writeDescriptionCopy(tempDir_, bytes);
    bool sent = false;
    try {
        put(copy, describe::descriptionRemoteName(item.remoteName));
        // Cut short by the server (426 or 450): the description did not arrive whole either.
        sent = !ftp_.LastTransferAborted();
    } catch (...) {
        // Whatever went wrong, only the failure line is logged.
    }
    view_.appendLogLine(sent ? QStringLiteral("Передача описания завершена")
                             : QStringLiteral("Не удалось совершить передачу файла."));
    describe::removeDescriptionCopy(copy);
}

void SendRun::endRun()
{
    if (sessionFailed_)
        view_.showOutcome(kRunInterrupted);
    if (ftp_.Connected())
        ftp_.Disconnect();
    view_.showStopButton(false);
    view_.speedDisplayIdle();
    sessionFailed_ = false;
    view_.saveLog();
}

void SendRun::finish()
{
    view_.restoreControls();
    running_ = false;
    // A close asked for during the run is done on every way out of it, a failed one included.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        view_.closeWindow();
    }
}

void SendRun::stop()
{
    if (!running_)
        return;
    sessionFailed_ = true;
    stopRequested_ = true;
    // Only this run's data transfer is aborted. Any other step may still complete when the
    // server answers within the client's grace; a server that stalls cannot hold the run.
    if (transferring_)
        ftp_.Abort();
    else
        ftp_.Interrupt();
    if (retryWait_)
        retryWait_->quit();
}

bool SendRun::requestClose()
{
    if (!running_)
        return false;
    closeAfterRun_ = true;
    return true;
}

bool SendRun::noteStatus(const QString& text)
{
    // The store gives up going on and sends the whole file: the bar and the speed count from 0.
    if (storing_ && (text == ftp_status::kResumingRefused || text == ftp_status::kLocalFileChanged))
        view_.storeResumesAt(0);
    if (text == lastStatus_)
        return false;
    lastStatus_ = text;
    return true;
}

void SendRun::transferBegun(qint64 size)
{
    transferSize_ = size;
    // An empty file has nothing to write: its store only waits for the server.
    transferring_ = storing_ && size > 0;
}

void SendRun::transferProgress(qint64 written)
{
    // Once every byte is written the store only waits for the server's final reply.
    if (transferring_ && written >= transferSize_)
        transferring_ = false;
}
