/*
 * Plays an upload connection against a map of file contents in memory, keyed "<folder>/<name>".
 * connectAndLogIn() opens the way, changeFolder() sets the folder that remoteSize() and store()
 * put into their keys, and scripted refusals and failures are used up as the calls meet them. The
 * server's mutex guards the files that several transports may share; mutex_ guards the recorded
 * calls and log-in. Neither is held while an observer or a scripted action runs, so those may call
 * back into the transport.
 */
#include "support/fake_transport.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/transfer_status_texts.h"

#include <QFile>

namespace {

// A failure that says the server's identity was refused.
class RefusedServer : public TransportError {
public:
    using TransportError::TransportError;
    bool serverRefused() const override { return true; }
};

} // namespace

QByteArray FakeTransport::file(const QString& folder, const QString& name) const
{
    const std::lock_guard lock(server_->mutex);
    // A missing file gives an empty array, just as an empty file does; hasFile() tells the two
    // apart.
    return server_->files.value(folder + QLatin1Char('/') + name);
}

bool FakeTransport::hasFile(const QString& folder, const QString& name) const
{
    const std::lock_guard lock(server_->mutex);
    return server_->files.contains(folder + QLatin1Char('/') + name);
}

std::optional<FileChecksum> FakeTransport::lastChecksum() const
{
    // Set by computeChecksums(), and only when the script has unanswered checksums. The digest is
    // a fixed text, not worked out from the file.
    if (!computing_)
        return std::nullopt;
    return FileChecksum{QStringLiteral("SHA-256"), QStringLiteral("00")};
}

RemoteChecksum FakeTransport::remoteChecksum(const QString& remoteName, qint64)
{
    record(QStringLiteral("checksum ") + remoteName);
    RemoteChecksum none;
    none.outcome = checksumsUnanswered_ ? RemoteChecksum::Outcome::NoAnswer : RemoteChecksum::Outcome::NotTold;
    return none;
}

QStringList FakeTransport::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

ServerLogin FakeTransport::lastLogin() const
{
    const std::lock_guard lock(mutex_);
    return lastLogin_;
}

void FakeTransport::status(TIdStatus kind, const QString& text)
{
    if (observer_)
        observer_->status(kind, text);
}

void FakeTransport::record(const QString& call)
{
    const std::lock_guard lock(mutex_);
    calls_ << call;
}

// Reports Disconnected without a Disconnecting before it, unlike disconnect(), which announces
// both.
void FakeTransport::lose()
{
    connected_ = false;
    status(hsDisconnected, ftp_status::kDisconnected);
}

void FakeTransport::fail(const QString& message)
{
    throw TransportError(message);
}

void FakeTransport::connectAndLogIn(const ServerLogin& login)
{
    // Runs before stop_ is read, so an action that calls requestStop() ends this very attempt.
    if (beforeConnect_)
        beforeConnect_();
    record(QStringLiteral("connect ") + login.server);
    {
        const std::lock_guard lock(mutex_);
        lastLogin_ = login;
    }
    // A new connection starts outside any folder, so the caller has to change folder again before
    // its keys match earlier files.
    folder_.clear();
    status(hsConnecting, ftp_status::connecting(login.server));
    // Never returns: both branches throw, and the code after each call relies on that.
    const auto giveUp = [this](const QString& message, int replyCode = 0) {
        status(hsDisconnecting, ftp_status::kDisconnecting);
        status(hsDisconnected, ftp_status::kDisconnected);
        if (replyCode != 0)
            throw EIdReplyRFCError(replyCode, message);
        fail(message);
    };
    // Checked before the refusals, so a stopped attempt leaves a scripted refusal in the queue for
    // the next one.
    if (stop_)
        giveUp(stoppedMessage());
    if (!connectionRefusals_.empty()) {
        // Copied, because pop_front() destroys the element that front() refers to.
        const ConnectionRefusal refusal = connectionRefusals_.front();
        connectionRefusals_.pop_front();
        giveUp(refusal.message, refusal.replyCode);
    }
    status(hsConnected, ftp_status::kConnected);
    // A server missing from trustedServers yields an empty text, which differs from a real
    // fingerprint, so the question is asked; a changed fingerprint asks again too. Without an
    // observer the answer is Refuse.
    if (unknownServer_ && login.trustedServers.value(unknownServer_->server) != unknownServer_->fingerprint) {
        const TrustAnswer answer = observer_ ? observer_->trustUnknownServer(*unknownServer_) : TrustAnswer::Refuse;
        if (answer == TrustAnswer::Refuse) {
            status(hsDisconnecting, ftp_status::kDisconnecting);
            status(hsDisconnected, ftp_status::kDisconnected);
            throw RefusedServer(refusedServerMessage(unknownServer_->fingerprint));
        }
    }
    connected_ = true;
    status(ftpReady, ftp_status::kConnectionEstablished);
}

void FakeTransport::endIfStopped()
{
    // A wait other than a store's gets its grace, then the connection is cut off.
    if (stop_) {
        if (connected_)
            lose();
        fail(stoppedMessage());
    }
}

void FakeTransport::changeFolder(const QString& folder)
{
    record(QStringLiteral("cd ") + folder);
    if (!connected_)
        fail(QStringLiteral("Not connected."));
    endIfStopped();
    // Only the front of the queue is compared, so refusals strike in scripted order: with "a" then
    // "b" queued, a change into "b" succeeds until "a" has been refused.
    if (!folderRefusals_.empty() && folderRefusals_.front().folder == folder) {
        const QString message = folderRefusals_.front().message;
        folderRefusals_.pop_front();
        fail(message);
    }
    folder_ = folder;
}

qint64 FakeTransport::remoteSize(const QString& remoteName)
{
    record(QStringLiteral("size ") + remoteName);
    if (!connected_)
        fail(QStringLiteral("Not connected."));
    endIfStopped();
    // Scripted answers go first, one per call: after tellSizes(name, {5}) the first call gives 5
    // and the second the real size. value() is used for the test because operator[] would add an
    // entry.
    if (!toldSizes_.value(remoteName).isEmpty())
        return toldSizes_[remoteName].takeFirst();
    const std::lock_guard lock(server_->mutex);
    const auto it = server_->files.constFind(key(remoteName));
    return it == server_->files.cend() ? -1 : it->size();
}

void FakeTransport::store(const QString& localPath, const QString& remoteName, qint64 restartAt,
                          const std::optional<LocalFileStamp>& resumeStamp)
{
    record(QStringLiteral("store %1 at %2").arg(remoteName).arg(restartAt));
    // Cleared before the first check that can throw, so a failed store doesn't show the results of
    // the one before.
    lastPosition_ = 0;
    lastCutShort_ = false;
    lastResumeRefused_ = false;
    lastStoredName_.clear();
    if (!connected_)
        fail(QStringLiteral("Not connected."));
    if (stop_)
        fail(stoppedMessage());
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly))
        throw EFOpenError(localPath, local.errorString());
    const QByteArray bytes = local.readAll();
    // An offset equal to the size passes: the loop below then has nothing to send and the store
    // completes.
    if (restartAt > bytes.size())
        fail(QStringLiteral("No data to read."));
    // A file without a remote name goes under its local name.
    const QString name = remoteName.isEmpty() ? localPath.section(QLatin1Char('/'), -1) : remoteName;

    status(ftpTransfer, ftp_status::kStartingTransfer);
    qint64 from = 0;
    if (restartAt > 0) {
        status(ftpTransfer, ftp_status::resumingAt(restartAt));
        qint64 held = -1;
        {
            const std::lock_guard lock(server_->mutex);
            if (server_->files.contains(key(name)))
                held = server_->files.value(key(name)).size();
        }
        if (resumeStamp && !(*resumeStamp == files::localFileStamp(localPath))) {
            status(ftpTransfer, ftp_status::kLocalFileChanged);
            lastResumeRefused_ = true;
        } else if (refuseResume_ || held < restartAt) {
            // held is still -1 when the server has no such file, so that case is refused here as
            // well.
            status(ftpTransfer, ftp_status::kResumingRefused);
            lastResumeRefused_ = true;
        } else {
            from = restartAt;
        }
    }
    {
        const std::lock_guard lock(server_->mutex);
        // operator[] creates the entry, so even an empty local file appears on the server. Bytes
        // past the resume point are dropped: a copy of 100000 bytes resumed at 65536 keeps 65536,
        // and a refused resume keeps none.
        QByteArray& copy = server_->files[key(name)];
        copy = copy.left(from);
    }
    if (observer_)
        observer_->transferBegun(bytes.size());
    qint64 failAt = 0;
    {
        const std::lock_guard lock(server_->mutex);
        // take() removes the entry, so the failure strikes one store; with no entry it gives 0,
        // which means no failure. The key is the bare name, without the folder.
        failAt = server_->storeFailures.take(name);
    }
    const bool fails = failAt > 0;
    qint64 position = from;
    while (position < bytes.size()) {
        // With a file of 100000 bytes failing at 40000, the first block ends at 32768 and the
        // second is shortened from 65536 to 40000, so the server holds exactly 40000 bytes.
        qint64 next = std::min<qint64>(position + kProgressStep, bytes.size());
        if (fails && next >= failAt)
            next = failAt;
        {
            // Written where the server's copy ends now, as a server appends what a data
            // connection brings: two stores of one name at once leave a mixture.
            const std::lock_guard lock(server_->mutex);
            server_->files[key(name)].append(bytes.mid(position, next - position));
        }
        position = next;
        lastPosition_ = position;
        if (fails && position >= failAt) {
            lose();
            fail(droppedMessage());
        }
        if (observer_)
            observer_->transferProgress(position);
        // Checked at block ends: an action set for byte 1024 runs at 32768 in a larger file stored
        // from the start. hook_ is emptied before the call, so the action runs once and may set
        // another.
        if (hook_ && position >= hookByte_) {
            auto action = std::move(hook_);
            hook_ = nullptr;
            action();
        }
        // A stop that comes with the last block lets the store complete. Otherwise the store fails
        // but, unlike in endIfStopped(), the connection stays open.
        if (stop_ && position < bytes.size()) {
            status(ftpTransfer, ftp_status::kTransferAborted);
            fail(stoppedMessage());
        }
    }
    lastPosition_ = bytes.size();
    lastCutShort_ = cutShort_.take(name);
    if (remoteName.isEmpty())
        lastStoredName_ = name;
    status(ftpTransfer, ftp_status::kTransferComplete);
}

void FakeTransport::disconnect()
{
    record(QStringLiteral("disconnect"));
    if (!connected_)
        return;
    status(hsDisconnecting, ftp_status::kDisconnecting);
    connected_ = false;
    status(hsDisconnected, ftp_status::kDisconnected);
}
