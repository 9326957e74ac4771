// One queued file on a lane: its resume, its store, the check of the server's copy, its mark and
// its description, with their lines as one group of the log.
#include "core/run/lane.h"

#include "core/describe/description_file.h"
#include "core/run/run_queue.h"

namespace {

QString sizeDiffers(qint64 remoteSize, qint64 localSize)
{
    return QStringLiteral("The file on the server has %1 bytes instead of %2.").arg(remoteSize).arg(localSize);
}

// Sets a flag for a scope, cleared also when the scope ends with a failure.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace

StoreTarget Lane::targetOf(const QString& remoteName, const QString& localPath) const
{
    const ConnectionSettings& connection = context_.settings.connection;
    return StoreTarget{connection.server, connection.name, connection.folder, remoteName, localPath};
}

void Lane::put(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp)
{
    const ConnectionSettings& settings = context_.settings.connection;
    struct StoreScope {
        StoreScope(Lane& lane) : lane(lane), storing(lane.storing_) {}
        ~StoreScope()
        {
            // Active mode failed with this server once: it would fail on every later connection
            // too, and each failure costs a wait.
            if (lane.transport_.inPassiveMode())
                lane.context_.servers.markPassive(lane.context_.settings.connection.server,
                                                  lane.context_.settings.connection.name);
        }
        Lane& lane;
        FlagScope storing;
    } scope(*this);
    // Whatever the server held under this name is overwritten from here on: a broken store of
    // another item to the same name can no longer go on. (The item being stored sets its own
    // memory afresh once the store has ended.) No other lane writes this name meanwhile.
    context_.servers.forgetBrokenStoresTo(targetOf(remoteName, QString()));
    if (settings.verify) {
        // A server that cannot tell a checksum is asked once per account, then checked by size.
        const bool wanted = !context_.servers.checksBySize(settings.server, settings.name);
        if (!transport_.computeChecksums(wanted) && wanted)
            checkBySizeFromNowOn();
    }
    transport_.store(localPath, remoteName, restartAt, resumeStamp);
}

void Lane::storeItem(const Dispenser::Ticket& ticket, bool* arrived)
{
    const QueueItem& item = ticket.item;
    struct Group {
        Group(Lane& lane) : lane(lane), inGroup(lane.inGroup_) { lane.context_.log.beginGroup(lane.number_); }
        // Shown also when the store ends with a failure the run does not handle itself.
        ~Group() { lane.context_.log.endGroup(lane.number_); }
        Lane& lane;
        FlagScope inGroup;
    } group(*this);
    // What is remembered of a broken store counts only for the same server, account, folder,
    // remote name and local file.
    const StoreTarget target = targetOf(item.remoteName, item.localPath);
    std::optional<BrokenStore> memory = context_.servers.brokenStoreFor(target);
    const LocalFileStamp stamp = resume::localFileStamp(item.localPath);
    context_.progress.itemBegun(number_);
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
        context_.progress.resumesAt(number_, restartAt);
        putCalled = true;
        put(item.localPath, target.remoteName, restartAt, restartAt > 0 ? std::optional<LocalFileStamp>(stamp) : std::nullopt);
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
        } else if (confirmed && context_.settings.connection.verify) {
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
    context_.servers.rememberBrokenStore(
        target, forget ? std::nullopt
                       : resume::memoryAfterStore(memory, target, stamp, stored, putCalled ? transport_.lastPositionSent() : 0));
    context_.progress.itemEnded(number_);
    *arrived = stored;
    if (stored) {
        // The item as the queue holds it once marked: what its description file is made from.
        const QueueItem now = context_.queue.markSent(ticket.index);
        logLine(QStringLiteral("Передача файла %1 завершена успешно!").arg(upload_queue::fileNamePart(item.localPath)));
        sendDescription(now, storedName);
    } else {
        logLine(QStringLiteral("Не удалось передать файл %1").arg(item.localPath));
    }
}

bool Lane::resumedCopyIsWhole(const QString& remoteName, qint64 localSize)
{
    const qint64 remoteSize = transport_.remoteSize(remoteName);
    if (remoteSize == localSize)
        return true;
    logStatus(sizeDiffers(remoteSize, localSize));
    return false;
}

bool Lane::storedCopyMatches(const QString& remoteName)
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
            // The connection was made anew: the copy counts only when the new one can tell its
            // size and it matches. The next files are checked by size.
            checkBySizeFromNowOn();
            return sizeMatches(remoteName, localSize, true);
        case RemoteChecksum::Outcome::NotTold:
            checkBySizeFromNowOn();
            break;
        }
    }
    return sizeMatches(remoteName, localSize, false);
}

bool Lane::sizeMatches(const QString& remoteName, qint64 localSize, bool strict)
{
    const qint64 remoteSize = transport_.remoteSize(remoteName);
    // A server that does not tell sizes cannot have its copies checked.
    if (remoteSize == localSize || (remoteSize < 0 && !strict))
        return true;
    logStatus(remoteSize < 0 ? QStringLiteral("The server did not tell the size of its copy; the file is not counted as sent.")
                             : sizeDiffers(remoteSize, localSize));
    return false;
}

void Lane::checkBySizeFromNowOn()
{
    context_.servers.markChecksBySize(context_.settings.connection.server, context_.settings.connection.name);
}

void Lane::sendDescription(const QueueItem& item, const QString& storedName)
{
    if (!upload_queue::isDescribed(item.folder, item.description))
        return;
    logLine(QStringLiteral("Начата передача файла описания для %1").arg(item.localPath));
    // A copy that cannot be written goes on to the run, which ends and reports it.
    const QByteArray bytes = describe::descriptionFileBytes(item.folder, item.description);
    const QString copy = describe::writeDescriptionCopy(context_.settings.tempDir, bytes);
    bool sent = false;
    try {
        // Several files stored without a name would otherwise share the one ".txt".
        const QString remoteName = describe::descriptionRemoteName(storedName.isEmpty() ? item.remoteName : storedName);
        put(copy, remoteName);
        // Cut short by the server: the description did not arrive whole either.
        sent = !transport_.lastStoreCutShort() && (!context_.settings.connection.verify || storedCopyMatches(remoteName));
    } catch (const TransportError& error) {
        // Only the failure line is logged.
        endIfServerRefused(error);
    } catch (...) {
        // Whatever went wrong, only the failure line is logged.
    }
    logLine(sent ? QStringLiteral("Передача описания завершена") : QStringLiteral("Не удалось совершить передачу файла."));
    describe::removeDescriptionCopy(copy);
}

void Lane::endIfServerRefused(const TransportError& error)
{
    // A server refused on a reconnection inside a store ends the run as at the first connection.
    if (error.serverRefused())
        context_.ending.refuse();
}
