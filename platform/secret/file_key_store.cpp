#include "platform/secret/file_key_store.h"

#include <QtGlobal>
#ifndef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kKeyFileName = QStringLiteral("password.key");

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
    QByteArray bytes = file.read(SecretKey::kSize + 1);
    auto key = SecretKey::fromBytes(bytes);
    wipeBytes(bytes);
    if (!key)
        return {KeyFileState::Damaged, std::nullopt};
    return {KeyFileState::Valid, std::move(key)};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Creates the folder with mode 0700; the folders above it get the usual mode.
bool makePrivateDirectory(const QString& directory)
{
    const QByteArray native = QFile::encodeName(directory);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno == ENOENT) {
            if (!QDir().mkpath(QFileInfo(directory).absolutePath()))
                return false;
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(directory).isDir();
}

ESecretStoreError cannotCreate(const QString& path, int errnoValue)
{
    return ESecretStoreError(QStringLiteral("Cannot create the key file \"%1\". %2")
                                 .arg(QDir::toNativeSeparators(path), systemErrorText(errnoValue)));
}

} // namespace

FileKeyStore::FileKeyStore(QString directory) : directory_(std::move(directory)) {}

QString FileKeyStore::keyFilePath() const
{
    return QDir(directory_).filePath(kKeyFileName);
}

std::vector<SecretKey> FileKeyStore::knownKeys()
{
    KeyFileContents contents = readKeyFile(keyFilePath());
    std::vector<SecretKey> keys;
    if (contents.key)
        keys.push_back(*contents.key);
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

    // mkstemp creates the file with mode 0600; the key is complete before the file gets its
    // name, and link() gives it that name only if no other process was quicker.
    QByteArray temporary = QFile::encodeName(QDir(directory_).filePath(QStringLiteral(".password.key.XXXXXX")));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        wipeBytes(bytes);
        throw cannotCreate(path, error);
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    wipeBytes(bytes);
    if (!written) {
        ::unlink(temporary.constData());
        throw cannotCreate(path, writeError);
    }

    const QByteArray target = QFile::encodeName(path);
    const int linked = ::link(temporary.constData(), target.constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked == 0)
        return key;
    if (linkError == EEXIST) {
        // Another instance created the key a moment ago: use that one.
        KeyFileContents theirs = readKeyFile(path);
        if (theirs.key)
            return *theirs.key;
        throw ESecretStoreError(QStringLiteral("The key file \"%1\" cannot be read or is damaged")
                                    .arg(QDir::toNativeSeparators(path)));
    }

    // A file system without hard links: create the file private from the start instead.
    const int direct = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (direct < 0)
        throw cannotCreate(path, errno);
    bytes = key.toBytes();
    const bool directWritten = writeAll(direct, bytes) && ::fsync(direct) == 0;
    const int directError = errno;
    wipeBytes(bytes);
    ::close(direct);
    if (!directWritten) {
        ::unlink(target.constData());
        throw cannotCreate(path, directError);
    }
    return key;
}

#endif // Q_OS_WIN
