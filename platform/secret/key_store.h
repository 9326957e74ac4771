#pragma once
// Where the user's password-protection key lives. The key belongs to the current user
// account and is held by the platform (a credential store, or a file only the user can
// read); PasswordProtector asks for it through this interface, so tests can hand in a key
// file in a temporary folder.
#include "platform/errors/exception.h"

#include <QByteArray>
#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// A failure to get or create the user's key. The message never holds key material.
class ESecretStoreError : public Exception {
public:
    using Exception::Exception;
};

// The store is not there at all (no Secret Service runs, no session bus): another store may
// stand in for it. A store that is there but locked, slow or failing raises the base class.
class ESecretStoreUnavailable : public ESecretStoreError {
public:
    using ESecretStoreError::ESecretStoreError;
};

// 32 bytes of key material, wiped from memory when the object goes.
class SecretKey {
public:
    static constexpr std::size_t kSize = 32;

    SecretKey() = default;
    SecretKey(const SecretKey& other) = default;
    SecretKey& operator=(const SecretKey& other) = default;
    ~SecretKey();

    static SecretKey random();
    // Nothing unless the bytes are exactly kSize long.
    static std::optional<SecretKey> fromBytes(const QByteArray& bytes);

    const unsigned char* data() const { return bytes_.data(); }
    // A copy of the bytes; the caller wipes it (secret::wipeBytes) once done.
    QByteArray toBytes() const;

private:
    std::array<unsigned char, kSize> bytes_{};
};

namespace secret {

// Overwrites the bytes in place with zeros in a way the compiler may not drop.
void wipeBytes(QByteArray& bytes);

} // namespace secret

class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The key that protects new values; created and stored on first use.
    // Throws ESecretStoreError when no key can be had.
    virtual SecretKey currentKey() = 0;

    // Every key this store holds that may have protected an earlier value. Never creates a
    // key and never throws: a store that cannot be reached holds none.
    std::vector<SecretKey> knownKeys();

    // The same, and why a key the store may hold could not be had (the store is locked, did not
    // answer in time, its key file is damaged), one text per cause, added to `problems`. A store
    // that is simply not there, or holds no key yet, adds nothing.
    virtual std::vector<SecretKey> knownKeysReporting(QStringList& problems) = 0;
};
