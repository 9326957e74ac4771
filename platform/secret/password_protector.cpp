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
    const SecretKey key = keys_->currentKey();

    QByteArray plain = password.toUtf8();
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
    if (!isProtected(stored))
        return stored;
    try {
        secret::ensureSodiumReady();
        const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kMarker.size()).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QString();
        const QByteArray& sealed = *decoded;
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        if (sealed.size() < overhead)
            return QString();
        const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
        const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
        const auto boxSize = static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES);

        QByteArray plain(sealed.size() - overhead, '\0');
        for (const SecretKey& key : keys_->knownKeys()) {
            if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize, nonce,
                                           key.data())
                == 0) {
                const QString password = QString::fromUtf8(plain);
                secret::wipeBytes(plain);
                return password;
            }
        }
        return QString();
    } catch (const std::exception&) {
        // The load must fill the field and go on even when the key store fails.
        return QString();
    }
}
