// What a second start and the running window say to each other: the offer of files, read back
// whole or not at all, and the name they meet under.
#include "core/start/hand_over_message.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(HandOverOffer, IsReadBackWholeAndOnlyWhenComplete)
{
    const QStringList tables[] = {
        {},
        {QStringLiteral("/home/user/a.bin")},
        {QStringLiteral("/home/user/второй файл.bin"), QStringLiteral("/tmp/x y/z"), QStringLiteral("/日本/語.txt")},
    };
    for (const QStringList& files : tables) {
        const QByteArray offer = hand_over::encodeOffer(files);
        // Every prefix is incomplete and leaves the bytes as they are.
        for (qsizetype size = 0; size < offer.size(); ++size) {
            QByteArray part = offer.left(size);
            EXPECT_FALSE(hand_over::takeOffer(part).has_value()) << size;
            EXPECT_EQ(part, offer.left(size));
        }
        // The whole offer, followed by the start's commit: the files, and the commit left over.
        QByteArray bytes = offer + hand_over::kCommit;
        const std::optional<QStringList> taken = hand_over::takeOffer(bytes);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, files);
        EXPECT_EQ(bytes, QByteArray(1, hand_over::kCommit));
    }
}

TEST(HandOverOffer, ALengthAboveTheLimitIsRefused)
{
    QByteArray bytes("\x04\x00\x00\x01", 4);  // 64 MiB + 1
    EXPECT_THROW(hand_over::takeOffer(bytes), std::length_error);
    QByteArray atLimit("\x04\x00\x00\x00", 4);
    EXPECT_FALSE(hand_over::takeOffer(atLimit).has_value());
}

TEST(HandOverName, DependsOnTheUserAndTheFolderNotOnItsSpelling)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("start")));
    const QString start = QDir(dir.path()).filePath(QStringLiteral("start"));
    const QString name = hand_over::serverName(start, QStringLiteral("1000"));

    EXPECT_EQ(hand_over::serverName(start + QStringLiteral("/../start/."), QStringLiteral("1000")), name);
    EXPECT_NE(hand_over::serverName(start, QStringLiteral("1001")), name);
    EXPECT_NE(hand_over::serverName(dir.path(), QStringLiteral("1000")), name);
    // A file name only, short enough for a socket path in a deep folder.
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    EXPECT_LE(name.size(), 48);
}

} // namespace
