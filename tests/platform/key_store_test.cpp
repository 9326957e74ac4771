// Where the user's key lives: the private key file, and a preferred store with a fallback.
#include "memory_key_store.h"
#include "platform/secret/fallback_key_store.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns 0 if the path is missing, which matches no mode expected below. lstat does not follow
// links, so a symbolic link in place of the key file would show its own mode, not its target's.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class KeyFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The members are initialised in this order, each from the one before. Neither level of this
    // folder exists yet, so creating a key has to make both.
    QString folder = dir.filePath(QStringLiteral("config/tervask-uploader"));
    FileKeyStore store{folder};
};

TEST_F(KeyFile, CreatedPrivateOnFirstUseAndKeptAfterwards)
{
    // Even a permissive umask must not widen the key file.
    const mode_t previousMask = ::umask(0);
    // The first call creates the key file. The mask belongs to the whole process, so it is
    // restored straight afterwards.
    const SecretKey first = store.currentKey();
    ::umask(previousMask);

    EXPECT_EQ(modeOf(store.keyFilePath()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(readWholeFile(store.keyFilePath()).size(), 32);
    // A temporary file left over from creating the key would show here.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("password.key")});

    // A second store on the same folder stands for a later program start: it must read the
    // existing key, not make a new one.
    const SecretKey again = FileKeyStore(folder).currentKey();
    EXPECT_EQ(first.toBytes(), again.toBytes());
    const auto known = store.knownKeys();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known.front().toBytes(), first.toBytes());
}

TEST_F(KeyFile, KnownKeysNeverCreateOne)
{
    EXPECT_TRUE(store.knownKeys().empty());
    EXPECT_FALSE(QFile::exists(store.keyFilePath()));
    EXPECT_FALSE(QFile::exists(folder));
}

TEST_F(KeyFile, DamagedKeyFileIsReportedAndNotReplaced)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    writeWholeFile(store.keyFilePath(), "too short");
    // The file holds 9 bytes instead of 32. Asking for the current key raises, while listing the
    // known keys just yields none. Overwriting the file would destroy whatever could still be
    // recovered from it.
    EXPECT_THROW(store.currentKey(), ESecretStoreError);
    EXPECT_TRUE(store.knownKeys().empty());
    EXPECT_EQ(readWholeFile(store.keyFilePath()), QByteArray("too short"));
}

TEST_F(KeyFile, DifferentStoresHoldDifferentKeys)
{
    FileKeyStore other(dir.filePath(QStringLiteral("elsewhere")));
    EXPECT_NE(store.currentKey().toBytes(), other.currentKey().toBytes());
}

class PreferredWithFallback : public ::testing::Test {
protected:
    PreferredWithFallback()
    {
        auto preferredStore = std::make_unique<MemoryKeyStore>();
        auto fallbackStore = std::make_unique<MemoryKeyStore>();
        // The plain pointers are taken before the stores are moved away. The tests use them to
        // switch a store off and count its keys, and must not use them after protector is gone.
        preferred = preferredStore.get();
        fallback = fallbackStore.get();
        protector = std::make_unique<PasswordProtector>(
            std::make_unique<FallbackKeyStore>(std::move(preferredStore), std::move(fallbackStore)));
    }

    MemoryKeyStore* preferred;
    MemoryKeyStore* fallback;
    std::unique_ptr<PasswordProtector> protector;
};

TEST_F(PreferredWithFallback, UsesThePreferredStoreWhenItAnswers)
{
    const QString stored = protector->protect(QStringLiteral("pw"));
    EXPECT_EQ(preferred->keysCreated, 1);
    EXPECT_EQ(fallback->keysCreated, 0);
    EXPECT_EQ(protector->reveal(stored), QStringLiteral("pw"));
}

TEST_F(PreferredWithFallback, ValueSavedWhileThePreferredStoreWasAwayStillReadsBack)
{
    preferred->reachable = false;
    const QString savedWithoutIt = protector->protect(QStringLiteral("first"));
    EXPECT_EQ(fallback->keysCreated, 1);
    EXPECT_EQ(preferred->keysCreated, 0);

    preferred->reachable = true;
    const QString savedWithIt = protector->protect(QStringLiteral("second"));
    EXPECT_EQ(preferred->keysCreated, 1);
    // The preferred store answers again, yet this value was protected with the fallback's key, so
    // revealing has to try the keys of both stores.
    EXPECT_EQ(protector->reveal(savedWithoutIt), QStringLiteral("first"));
    EXPECT_EQ(protector->reveal(savedWithIt), QStringLiteral("second"));

    preferred->reachable = false;
    // A value whose key is out of reach reveals as an empty string, not as an exception, and does
    // not stop the other value from being read.
    EXPECT_EQ(protector->reveal(savedWithIt), QString());
    EXPECT_EQ(protector->reveal(savedWithoutIt), QStringLiteral("first"));
}

TEST_F(PreferredWithFallback, NeitherStoreAnsweringFailsTheProtection)
{
    preferred->reachable = false;
    fallback->reachable = false;
    // With no key at hand protecting raises, where revealing returns an empty string.
    EXPECT_THROW(protector->protect(QStringLiteral("pw")), ESecretStoreError);
}

} // namespace
