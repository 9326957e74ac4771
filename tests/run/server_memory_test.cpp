// What the program's runs remember until it ends: broken stores per exact target, forgotten for
// every local file that writes the same remote file, and passive mode per server text and account.
#include "core/run/server_memory.h"

#include <gtest/gtest.h>

namespace {

StoreTarget target(const QString& localPath, const QString& remoteName = QStringLiteral("r"))
{
    return StoreTarget{QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("f"), remoteName, localPath};
}

BrokenStore memoryOf(const StoreTarget& where, qint64 written)
{
    return BrokenStore{where, written, LocalFileStamp{100, 1}};
}

TEST(ServerMemoryTest, ABrokenStoreIsKeptForItsExactTargetAndReplaced)
{
    ServerMemory servers;
    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/l"))).has_value());

    servers.rememberBrokenStore(target(QStringLiteral("/l")), memoryOf(target(QStringLiteral("/l")), 11));
    EXPECT_EQ(servers.brokenStoreFor(target(QStringLiteral("/l"))), memoryOf(target(QStringLiteral("/l")), 11));
    // Any other part of the target is another store.
    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/other"))).has_value());
    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/l"), QStringLiteral("R"))).has_value());
    StoreTarget otherUser = target(QStringLiteral("/l"));
    otherUser.user = QStringLiteral("someone");
    EXPECT_FALSE(servers.brokenStoreFor(otherUser).has_value());
    StoreTarget otherFolder = target(QStringLiteral("/l"));
    otherFolder.folder = QStringLiteral("F");
    EXPECT_FALSE(servers.brokenStoreFor(otherFolder).has_value());

    // A later memory replaces it; none forgets it.
    servers.rememberBrokenStore(target(QStringLiteral("/l")), memoryOf(target(QStringLiteral("/l")), 22));
    EXPECT_EQ(servers.brokenStoreFor(target(QStringLiteral("/l"))), memoryOf(target(QStringLiteral("/l")), 22));
    servers.rememberBrokenStore(target(QStringLiteral("/l")), std::nullopt);
    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/l"))).has_value());
}

TEST(ServerMemoryTest, StoringToARemoteFileForgetsEveryBrokenStoreToIt)
{
    ServerMemory servers;
    servers.rememberBrokenStore(target(QStringLiteral("/a")), memoryOf(target(QStringLiteral("/a")), 11));
    servers.rememberBrokenStore(target(QStringLiteral("/b")), memoryOf(target(QStringLiteral("/b")), 22));
    const StoreTarget elsewhere = target(QStringLiteral("/a"), QStringLiteral("other"));
    servers.rememberBrokenStore(elsewhere, memoryOf(elsewhere, 33));

    // Whatever local file writes "r" now: both memories of "r" are gone, "other" stays.
    servers.forgetBrokenStoresTo(target(QString()));

    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/a"))).has_value());
    EXPECT_FALSE(servers.brokenStoreFor(target(QStringLiteral("/b"))).has_value());
    EXPECT_EQ(servers.brokenStoreFor(elsewhere), memoryOf(elsewhere, 33));
}

TEST(ServerMemoryTest, PassiveModeIsMarkedPerServerTextAndAccount)
{
    ServerMemory servers;
    EXPECT_FALSE(servers.startsPassive(QStringLiteral("host:21"), QStringLiteral("ivan")));

    servers.markPassive(QStringLiteral("host:21"), QStringLiteral("ivan"));

    EXPECT_TRUE(servers.startsPassive(QStringLiteral("host:21"), QStringLiteral("ivan")));
    EXPECT_FALSE(servers.startsPassive(QStringLiteral("host:21"), QStringLiteral("petr")));
    // The server text as typed: another spelling of the same host is another entry.
    EXPECT_FALSE(servers.startsPassive(QStringLiteral("host"), QStringLiteral("ivan")));
    // Server and user do not run into each other.
    EXPECT_FALSE(servers.startsPassive(QStringLiteral("host:2"), QStringLiteral("1ivan")));
}

} // namespace
