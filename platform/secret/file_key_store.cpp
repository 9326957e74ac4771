/*
 * Keeps one secret key in a file and creates that file the first time a key is needed. readKeyFile
 * sorts what is on disk into missing, valid or damaged, and both ways of getting a key start from
 * that answer. knownKeysReporting only reads and turns damage into a text, while currentKey throws
 * on damage and makes a new key only when the file is missing. No key is cached in the object, so
 * a later call sees the file as it is at that moment.
 */
#include "platform/secret/file_key_store.h"

#include <QtGlobal>
#ifndef Q_OS_WIN

#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

const QString kKeyFileName = QStringLiteral("password.key");

// Damaged also covers a file that exists but cannot be opened, so currentKey does not take it for
// a missing one and try to create it.
enum class KeyFileState { Missing, Valid, Damaged };

struct KeyFileContents {
    KeyFileState state = KeyFileState::Missing;
    std::optional<SecretKey> key;
};

KeyFileContents readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {KeyFileState::Damaged, std::nullopt};
    // One byte more than a key is asked for so that an oversized file shows: a file of 40 bytes
    // yields 33 here, which fromBytes refuses, whereas a read of 32 would accept its first part as
    // a key.
    QByteArray bytes = file.read(SecretKey::kSize + 1);
    auto key = SecretKey::fromBytes(bytes);
    secret::wipeBytes(bytes);
    if (!key)
        return {KeyFileState::Damaged, std::nullopt};
    return {KeyFileState::Valid, std::move(key)};
}

// Creates the folder with mode 0700; the folders above it get the usual mode.
bool makePrivateDirectory(const QString& directory)
{
    const QByteArray native = QFile::encodeName(directory);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno == ENOENT) {
            if (!QDir().mkpath(QFileInfo(directory).absolutePath()))
                return false;
            // Another process may have made the folder since the first attempt, so EEXIST is no
            // failure here either.
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // mkdir also gives EEXIST when a plain file has that name, so what is there must still be
    // checked.
    return QFileInfo(directory).isDir();
}

ESecretStoreError cannotCreate(const QString& path, int errnoValue)
{
    return ESecretStoreError(QStringLiteral("Cannot create the key file \"%1\". %2")
                                 .arg(QDir::toNativeSeparators(path), errors::systemErrorText(errnoValue)));
}

} // namespace

FileKeyStore::FileKeyStore(QString directory) : directory_(std::move(directory)) {}

QString FileKeyStore::keyFilePath() const
{
    return QDir(directory_).filePath(kKeyFileName);
}

std::vector<SecretKey> FileKeyStore::knownKeysReporting(QStringList& problems)
{
    KeyFileContents contents = readKeyFile(keyFilePath());
    std::vector<SecretKey> keys;
    if (contents.key)
        keys.push_back(*contents.key);
    if (contents.state == KeyFileState::Damaged)
        problems << QStringLiteral("the key file \"%1\" cannot be read or is damaged")
                        .arg(QDir::toNativeSeparators(keyFilePath()));
    return keys;
}

SecretKey FileKeyStore::currentKey()
{
    const QString path = keyFilePath();
    KeyFileContents existing = readKeyFile(path);
    if (existing.state == KeyFileState::Valid)
        return *existing.key;
    if (existing.state == KeyFileState::Damaged) {
        // Replacing it would silently orphan whatever it protected; the user decides.
        throw ESecretStoreError(QStringLiteral("The key file \"%1\" cannot be read or is damaged")
                                    .arg(QDir::toNativeSeparators(path)));
    }

    if (!makePrivateDirectory(directory_))
        throw cannotCreate(path, errno);

    const SecretKey key = SecretKey::random();
    QByteArray bytes = key.toBytes();
    // The file appears whole and private (mode 0600) in one step, and only if no other process
    // was quicker.
    const int failure = files::createNewFile(path, bytes, files::Access::OwnerOnly);
    // Wiped before the result is looked at, so the branches below that return or throw leave no
    // key bytes in this buffer.
    secret::wipeBytes(bytes);
    if (failure == files::kNameTaken) {
        // Another instance created the key a moment ago: use that one.
        KeyFileContents theirs = readKeyFile(path);
        if (theirs.key)
            return *theirs.key;
        throw ESecretStoreError(QStringLiteral("The key file \"%1\" cannot be read or is damaged")
                                    .arg(QDir::toNativeSeparators(path)));
    }
    if (failure != 0)
        throw cannotCreate(path, failure);
    return key;
}

#endif // Q_OS_WIN
