/*
 * Turns a password into marked, sealed text and back, asking the key store for the key instead of
 * keeping one here. protect seals with the store's current key, while open tries the known keys in
 * turn, so a value sealed under another key the store still holds can be read. reveal is open
 * without the reason. Once open has found the marker, it turns failures into a reason, so one bad
 * value does not stop its caller.
 */
#include "platform/secret/password_protector.h"

#include "platform/secret/sodium_init.h"

#include <sodium.h>

const QString PasswordProtector::kMarker = QStringLiteral("tvk1:");

PasswordProtector::PasswordProtector(std::unique_ptr<KeyStore> keys) : keys_(std::move(keys)) {}

bool PasswordProtector::isProtected(const QString& stored)
{
    return stored.startsWith(kMarker);
}

QString PasswordProtector::protect(const QString& password)
{
    secret::ensureSodiumReady();
    // Fetched before the UTF-8 copy of the password is made, so a throw here leaves no such copy
    // behind.
    const SecretKey key = keys_->currentKey();

    QByteArray plain = password.toUtf8();
    // The layout is nonce, tag, ciphertext, and open relies on it: a 5-byte password takes 24 + 16
    // + 5 = 45 bytes, which become 60 base64 characters after the marker.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, key.data());
    secret::wipeBytes(plain);
    return kMarker + QString::fromLatin1(sealed.toBase64());
}

QString PasswordProtector::reveal(const QString& stored)
{
    return open(stored).password;
}

PasswordProtector::Opened PasswordProtector::open(const QString& stored)
{
    if (!isProtected(stored))
        return {stored, std::nullopt};
    const auto failed = [](const QString& reason) { return Opened{QString(), reason}; };
    const QString damaged = QStringLiteral("the stored value is damaged");
    try {
        secret::ensureSodiumReady();
        const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kMarker.size()).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return failed(damaged);
        const QByteArray& sealed = *decoded;
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        // A size equal to the overhead passes, since that is a sealed empty password.
        if (sealed.size() < overhead)
            return failed(damaged);
        const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
        const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
        // The box begins with the tag, so only the nonce is taken off: 45 sealed bytes leave a box
        // of 21.
        const auto boxSize = static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES);

        QByteArray plain(sealed.size() - overhead, '\0');
        QStringList problems;
        for (const SecretKey& key : keys_->knownKeysReporting(problems)) {
            // The tag is verified as part of opening, so a wrong key gives a nonzero result and
            // the loop goes on to the next one.
            if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize, nonce,
                                           key.data())
                == 0) {
                const QString password = QString::fromUtf8(plain);
                secret::wipeBytes(plain);
                return {password, std::nullopt};
            }
        }
        // A store that could not be asked is the likelier cause than a foreign key.
        if (!problems.isEmpty())
            return failed(problems.join(QStringLiteral("; ")));
        return failed(QStringLiteral("no key of this user account opens it"));
    } catch (const Exception& error) {
        // The load must fill the field and go on even when the key store fails.
        return failed(error.Message());
    } catch (const std::exception&) {
        return failed(QStringLiteral("the key store failed"));
    }
}
