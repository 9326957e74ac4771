#include "core/resume/broken_store.h"

namespace resume {

LocalFileStamp localFileStamp(const QString& path)
{
    return files::localFileStamp(path);
}

bool sameRemoteFile(const StoreTarget& a, const StoreTarget& b)
{
    return a.server == b.server && a.user == b.user && a.folder == b.folder && a.remoteName == b.remoteName;
}

bool shouldAskRemoteSize(const std::optional<BrokenStore>& memory, const StoreTarget& target,
                         const LocalFileStamp& now)
{
    if (!memory || !now.valid())
        return false;
    // A store without a remote name lets the server choose one: nothing to go on with. Some
    // offset must be able to satisfy 0 < offset <= bytes written and offset < local size.
    return !target.remoteName.isEmpty() && memory->target == target && memory->local == now && memory->bytesWritten > 0 && now.size > 1;
}

qint64 resumeOffset(const std::optional<BrokenStore>& memory, const StoreTarget& target,
                    const LocalFileStamp& now, qint64 remoteSize)
{
    if (!shouldAskRemoteSize(memory, target, now))
        return 0;
    if (remoteSize <= 0 || remoteSize > memory->bytesWritten || remoteSize >= now.size)
        return 0;
    return remoteSize;
}

std::optional<BrokenStore> memoryAfterStore(const std::optional<BrokenStore>& before, const StoreTarget& target,
                                            const LocalFileStamp& stampAtStart, bool arrived,
                                            qint64 positionReached)
{
    if (arrived)
        return std::nullopt;
    if (positionReached > 0 && stampAtStart.valid())
        return BrokenStore{target, positionReached, stampAtStart};
    return before;
}

} // namespace resume
