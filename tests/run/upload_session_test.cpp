// What the runs of one program session remember: broken stores per exact target, forgotten for
// every local file that writes the same remote file, and passive mode per server text and account.
#include "core/run/upload_session.h"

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

TEST(UploadSessionTest, ABrokenStoreIsKeptForItsExactTargetAndReplaced)
{
    UploadSession session;
    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/l"))).has_value());

    session.rememberBrokenStore(target(QStringLiteral("/l")), memoryOf(target(QStringLiteral("/l")), 11));
    EXPECT_EQ(session.brokenStoreFor(target(QStringLiteral("/l"))), memoryOf(target(QStringLiteral("/l")), 11));
    // Any other part of the target is another store.
    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/other"))).has_value());
    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/l"), QStringLiteral("R"))).has_value());
    StoreTarget otherUser = target(QStringLiteral("/l"));
    otherUser.user = QStringLiteral("someone");
    EXPECT_FALSE(session.brokenStoreFor(otherUser).has_value());
    StoreTarget otherFolder = target(QStringLiteral("/l"));
    otherFolder.folder = QStringLiteral("F");
    EXPECT_FALSE(session.brokenStoreFor(otherFolder).has_value());

    // A later memory replaces it; none forgets it.
    session.rememberBrokenStore(target(QStringLiteral("/l")), memoryOf(target(QStringLiteral("/l")), 22));
    EXPECT_EQ(session.brokenStoreFor(target(QStringLiteral("/l"))), memoryOf(target(QStringLiteral("/l")), 22));
    session.rememberBrokenStore(target(QStringLiteral("/l")), std::nullopt);
    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/l"))).has_value());
}

TEST(UploadSessionTest, StoringToARemoteFileForgetsEveryBrokenStoreToIt)
{
    UploadSession session;
    session.rememberBrokenStore(target(QStringLiteral("/a")), memoryOf(target(QStringLiteral("/a")), 11));
    session.rememberBrokenStore(target(QStringLiteral("/b")), memoryOf(target(QStringLiteral("/b")), 22));
    const StoreTarget elsewhere = target(QStringLiteral("/a"), QStringLiteral("other"));
    session.rememberBrokenStore(elsewhere, memoryOf(elsewhere, 33));

    // Whatever local file writes "r" now: both memories of "r" are gone, "other" stays.
    session.forgetBrokenStoresTo(target(QString()));

    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/a"))).has_value());
    EXPECT_FALSE(session.brokenStoreFor(target(QStringLiteral("/b"))).has_value());
    EXPECT_EQ(session.brokenStoreFor(elsewhere), memoryOf(elsewhere, 33));
}

TEST(UploadSessionTest, PassiveModeIsMarkedPerServerTextAndAccount)
{
    UploadSession session;
    EXPECT_FALSE(session.startsPassive(QStringLiteral("host:21"), QStringLiteral("ivan")));

    session.markPassive(QStringLiteral("host:21"), QStringLiteral("ivan"));

    EXPECT_TRUE(session.startsPassive(QStringLiteral("host:21"), QStringLiteral("ivan")));
    EXPECT_FALSE(session.startsPassive(QStringLiteral("host:21"), QStringLiteral("petr")));
    // The server text as typed: another spelling of the same host is another entry.
    EXPECT_FALSE(session.startsPassive(QStringLiteral("host"), QStringLiteral("ivan")));
    // Server and user do not run into each other.
    EXPECT_FALSE(session.startsPassive(QStringLiteral("host:2"), QStringLiteral("1ivan")));
}

} // namespace
