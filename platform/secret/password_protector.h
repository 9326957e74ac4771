#pragma once
// Keeps the stored password out of clear text. The protected form is a fixed marker followed by
// base64 text of the password's UTF-8 bytes sealed with libsodium's authenticated encryption
// (crypto_secretbox, a fresh random nonce stored in front) under the current user's key.
// A damaged value, or one sealed under a key this user does not hold, cannot be mistaken for a
// password: it reads back as the empty text, and open() says why.
#include "platform/secret/key_store.h"

#include <QString>
#include <memory>
#include <optional>

class PasswordProtector {
public:
    static const QString kMarker; // "tvk1:"

    explicit PasswordProtector(std::unique_ptr<KeyStore> keys);

    // Marker + printable text. Throws ESecretStoreError when the user's key cannot be had;
    // the clear password is then not returned in any form.
    QString protect(const QString& password);

    // A value without the marker is a password stored in clear by an earlier version and comes
    // back unchanged; a protected value that cannot be turned back gives "". Never throws.
    QString reveal(const QString& stored);

    // The same, with the reason when a protected value could not be turned back: the key store
    // is locked or did not answer (its own words), no key of this user opens the value, or the
    // value is damaged. The reason is a lower-case clause that never holds key material or the
    // password. Never throws.
    struct Opened {
        QString password;
        std::optional<QString> failure;
    };
    Opened open(const QString& stored);

    static bool isProtected(const QString& stored);

private:
    std::unique_ptr<KeyStore> keys_;
};
