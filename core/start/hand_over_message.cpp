#include "core/start/hand_over_message.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>

#include <stdexcept>

namespace hand_over {

namespace {

// Far above any list of paths a file manager passes; a longer offer is no start of ours.
constexpr quint32 kOfferLimit = 64u * 1024u * 1024u;
constexpr qsizetype kLengthBytes = 4;

} // namespace

QString serverName(const QString& startDir, const QString& userKey)
{
    const QString canonical = QDir(startDir).canonicalPath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(userKey.toUtf8());
    hash.addData(QByteArray(1, '\0'));
    hash.addData((canonical.isEmpty() ? QDir::cleanPath(startDir) : canonical).toUtf8());
    // Short enough that the whole socket path stays within the system's limit of about 100 bytes.
    return QStringLiteral("tervask-uploader-") + QString::fromLatin1(hash.result().toHex().left(24));
}

QByteArray encodeOffer(const QStringList& files)
{
    QByteArray payload;
    for (const QString& file : files) {
        payload += file.toUtf8();
        payload += '\0';
    }
    QByteArray offer(kLengthBytes, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), offer.data());
    return offer + payload;
}

std::optional<QStringList> takeOffer(QByteArray& bytes)
{
    if (bytes.size() < kLengthBytes)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    if (length > kOfferLimit)
        throw std::length_error("hand-over offer too long");
    if (static_cast<quint64>(bytes.size()) < kLengthBytes + quint64{length})
        return std::nullopt;
    const QByteArray payload = bytes.mid(kLengthBytes, static_cast<qsizetype>(length));
    bytes.remove(0, kLengthBytes + static_cast<qsizetype>(length));
    QStringList files;
    for (const QByteArray& path : payload.split('\0')) {
        if (!path.isEmpty())
            files << QString::fromUtf8(path);
    }
    return files;
}

} // namespace hand_over
