#pragma once
// Keeps the stored password out of clear text. The protected form is a fixed marker followed by
// base64 text of the password's UTF-8 bytes sealed with libsodium's authenticated encryption
// (crypto_secretbox, a fresh random nonce stored in front) under the current user's key.
// A damaged value, or one sealed under a key this user does not hold, cannot be mistaken for a
// password: it reads back as the empty text.
#include "platform/secret/key_store.h"

#include <QString>
#include <memory>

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

    static bool isProtected(const QString& stored);

private:
    std::unique_ptr<KeyStore> keys_;
};
