/*
 * Holds what runs learn about servers in plain containers behind one mutex, which every public
 * method locks for its whole body. Results go out by value, so no caller keeps a reference into a
 * container after the lock is released. Broken stores are found by comparing targets, while
 * passive mode, size checks and connection limits are looked up by one server-and-user key.
 */
#include "core/run/server_memory.h"

#include <algorithm>

namespace {

QString serverAccount(const QString& server, const QString& user)
{
    // The null character keeps the two parts apart: without it, server "a" with user "bc" and
    // server "ab" with user "c" would share the key "abc".
    return server + QChar(0) + user;
}

} // namespace

std::optional<BrokenStore> ServerMemory::brokenStoreFor(const StoreTarget& target) const
{
    const std::lock_guard lock(mutex_);
    for (const BrokenStore& memory : brokenStores_) {
        if (memory.target == target)
            return memory;
    }
    return std::nullopt;
}

void ServerMemory::rememberBrokenStore(const StoreTarget& target, const std::optional<BrokenStore>& memory)
{
    const std::lock_guard lock(mutex_);
    // Erasing first leaves at most one entry per target, provided `memory` carries this same
    // target.
    std::erase_if(brokenStores_, [&](const BrokenStore& kept) { return kept.target == target; });
    if (memory)
        brokenStores_.push_back(*memory);
}

void ServerMemory::forgetBrokenStoresTo(const StoreTarget& where)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(brokenStores_, [&](const BrokenStore& kept) { return resume::sameRemoteFile(kept.target, where); });
}

bool ServerMemory::startsPassive(const QString& server, const QString& user) const
{
    const std::lock_guard lock(mutex_);
    return passiveAccounts_.contains(serverAccount(server, user));
}

void ServerMemory::markPassive(const QString& server, const QString& user)
{
    const std::lock_guard lock(mutex_);
    passiveAccounts_.insert(serverAccount(server, user));
}

bool ServerMemory::checksBySize(const QString& server, const QString& user) const
{
    const std::lock_guard lock(mutex_);
    return sizeCheckedAccounts_.contains(serverAccount(server, user));
}

void ServerMemory::markChecksBySize(const QString& server, const QString& user)
{
    const std::lock_guard lock(mutex_);
    sizeCheckedAccounts_.insert(serverAccount(server, user));
}

int ServerMemory::connectionsAllowed(const QString& server, const QString& user, int wanted) const
{
    const std::lock_guard lock(mutex_);
    // With no limit stored the fallback is `wanted` itself; with a limit of 3, wanting 5 gives 3
    // and wanting 2 gives 2.
    return std::min(wanted, connectionLimits_.value(serverAccount(server, user), wanted));
}

void ServerMemory::limitConnections(const QString& server, const QString& user, int open)
{
    const std::lock_guard lock(mutex_);
    // A limit only goes down: after 4, an `open` of 2 stores 2, and a later 3 leaves it at 2.
    const QString account = serverAccount(server, user);
    // Never below the one connection every run has.
    connectionLimits_.insert(account, std::max(1, std::min(open, connectionLimits_.value(account, open))));
}
