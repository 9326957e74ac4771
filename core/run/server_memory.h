#pragma once
// What the program learns during its runs and keeps until it ends: where stores broke off (so
// that the next run can go on with them), with which servers active mode failed (their
// connections start in passive mode) and which servers cannot tell a stored file's checksum
// (their copies are checked by size), and how many connections at once a server took before it
// refused one more. The program owns one; each run reads and updates it from
// its worker thread, and a test may look at it between runs.
#include "core/resume/broken_store.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

class ServerMemory {
public:
    // The broken store remembered for exactly this target (server, account, folder, remote
    // name and local path).
    std::optional<BrokenStore> brokenStoreFor(const StoreTarget& target) const;
    // Replaces what is remembered for `target`; nothing forgets it.
    void rememberBrokenStore(const StoreTarget& target, const std::optional<BrokenStore>& memory);
    // Every memory of a broken store to the same remote file as `where`, from any local file:
    // whatever the server held there is being overwritten.
    void forgetBrokenStoresTo(const StoreTarget& where);

    // Whether connections to this server text with this account start in passive mode.
    bool startsPassive(const QString& server, const QString& user) const;
    void markPassive(const QString& server, const QString& user);

    // Whether stored copies on this server, for this account, are checked by their size only.
    bool checksBySize(const QString& server, const QString& user) const;
    void markChecksBySize(const QString& server, const QString& user);
    // How many connections at once this server takes from this account: `wanted` unless the
    // server refused one more earlier in the program's session.
    int connectionsAllowed(const QString& server, const QString& user, int wanted) const;
    // The server refused a connection while `open` of this account's were open: no more than
    // these from now on.
    void limitConnections(const QString& server, const QString& user, int open);

private:
    mutable std::mutex mutex_;
    std::vector<BrokenStore> brokenStores_;
    // One server as one account sees it: the server text as typed and the user name.
    QSet<QString> passiveAccounts_;
    QSet<QString> sizeCheckedAccounts_;
    QMap<QString, int> connectionLimits_;
};
