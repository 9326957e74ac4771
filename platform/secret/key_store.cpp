/*
 * Fills, copies out and wipes the fixed-size key object, and builds knownKeys on
 * knownKeysReporting by dropping the problem texts.
 */
#include "platform/secret/key_store.h"

#include "platform/secret/sodium_init.h"

#include <sodium.h>

SecretKey::~SecretKey()
{
    sodium_memzero(bytes_.data(), bytes_.size());
}

SecretKey SecretKey::random()
{
    secret::ensureSodiumReady();
    SecretKey key;
    randombytes_buf(key.bytes_.data(), key.bytes_.size());
    return key;
}

std::optional<SecretKey> SecretKey::fromBytes(const QByteArray& bytes)
{
    // The length check has to come first: std::copy does not know the size of its target and would
    // write past the array on longer input.
    if (bytes.size() != static_cast<qsizetype>(kSize))
        return std::nullopt;
    SecretKey key;
    std::copy(bytes.cbegin(), bytes.cend(), key.bytes_.begin());
    return key;
}

QByteArray SecretKey::toBytes() const
{
    return QByteArray(reinterpret_cast<const char*>(bytes_.data()), static_cast<qsizetype>(kSize));
}

std::vector<SecretKey> KeyStore::knownKeys()
{
    QStringList ignored;
    return knownKeysReporting(ignored);
}

namespace secret {

void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace secret
