/*
 * Keeps one random key in a sealed file and creates that file when the current key is first asked
 * for. Both public calls start with unsealExisting, whose flag separates a missing file from one
 * that cannot be used: listing keys reports the latter as a problem, asking for the current key
 * throws. Nothing is cached, so each call reads the file again.
 */
#include "platform/secret/dpapi_key_store.h"
#ifdef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <windows.h>
#include <dpapi.h>

namespace {

const QString kKeyFileName = QStringLiteral("password.key.dpapi");

// An empty result means that sealing failed. The service allocates the output, which is copied and
// then released with LocalFree.
QByteArray seal(const QByteArray& plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Tervask FTP Uploader", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unseal(const QByteArray& sealed)
{
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray plain(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    // This buffer holds the key in the clear, so it is zeroed before it is freed; wiping the
    // returned copy is left to the caller.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

} // namespace

DpapiKeyStore::DpapiKeyStore(QString directory) : directory_(std::move(directory)) {}

QString DpapiKeyStore::keyFilePath() const
{
    return QDir(directory_).filePath(kKeyFileName);
}

// Sets the flag before anything can fail, so callers can rely on it when no key comes back.
std::optional<SecretKey> DpapiKeyStore::unsealExisting(bool* present) const
{
    QFile file(keyFilePath());
    *present = file.exists();
    if (!*present || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto plain = unseal(file.readAll());
    if (!plain)
        return std::nullopt;
    auto key = SecretKey::fromBytes(*plain);
    secret::wipeBytes(*plain);
    return key;
}

std::vector<SecretKey> DpapiKeyStore::knownKeysReporting(QStringList& problems)
{
    bool present = false;
    std::vector<SecretKey> keys;
    if (auto key = unsealExisting(&present))
        keys.push_back(*key);
    else if (present)
        problems << QStringLiteral("the key file cannot be read or is damaged");
    return keys;
}

SecretKey DpapiKeyStore::currentKey()
{
    bool present = false;
    if (auto key = unsealExisting(&present))
        return *key;
    const QString path = QDir::toNativeSeparators(keyFilePath());
    // Going on would replace the existing file with a new key, and values protected with the old
    // one would lose it for good.
    if (present)
        throw ESecretStoreError(QStringLiteral("The key file \"%1\" cannot be read or is damaged").arg(path));

    const SecretKey key = SecretKey::random();
    QByteArray plain = key.toBytes();
    const QByteArray sealed = seal(plain);
    // Wiped before the result is checked, so the throw below does not leave these bytes behind.
    secret::wipeBytes(plain);
    if (sealed.isEmpty())
        throw ESecretStoreError(QStringLiteral("The data-protection service cannot seal the key"));
    if (!QDir().mkpath(directory_))
        throw ESecretStoreError(QStringLiteral("Cannot create the key file \"%1\"").arg(path));
    // The file takes its name only at commit, so a failed write leaves no partial key to be found
    // as damaged later. The key is returned only once it is stored.
    QSaveFile file(keyFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit())
        throw ESecretStoreError(QStringLiteral("Cannot create the key file \"%1\"").arg(path));
    return key;
}

#endif // Q_OS_WIN
