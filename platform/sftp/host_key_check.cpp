/*
 * Decides whether an SSH server's host key is accepted. The text of known_hosts is parsed line by
 * line into the accepted and the revoked keys for one host and port, and hostKeyAlgorithms uses
 * the accepted ones to order what the server is asked for. checkHostKey then has judgeHostKey
 * weigh the presented key against those lists and the fingerprint trusted earlier, and asks the
 * observer only when nothing is known of the server. Returning normally means acceptance; a
 * refusal is thrown as HostKeyRejected.
 */
#include "platform/sftp/host_key_check.h"

#include "platform/transport/host_port.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <array>
#include <optional>

namespace sftp {

namespace {

// The host-key algorithms libssh2 is asked for, in the usual order, each with its key type.
struct Algorithm {
    const char* name;
    // Differs from the name for the rsa-sha2 entries: they name a signature method, while the key
    // itself is still of type ssh-rsa.
    const char* keyType;
};
constexpr std::array<Algorithm, 7> kAlgorithms{{
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"rsa-sha2-512", "ssh-rsa"},
    {"rsa-sha2-256", "ssh-rsa"},
    {"ssh-rsa", "ssh-rsa"},
}};

// The SHA-1 length: a hashed name's salt and hash both have it.
constexpr qsizetype kSha1Length = 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line's fields separated by blanks.
QList<QByteArray> fieldsOf(const QByteArray& line)
{
    QList<QByteArray> fields;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        // Blanks at the end of the line leave an empty run here, which must not count as a field.
        if (i > start)
            fields << line.mid(start, i - start);
    }
    return fields;
}

// A shell-style wildcard match: '*' any run of characters, '?' any one.
bool wildcardMatch(const QByteArray& text, const QByteArray& pattern)
{
    qsizetype t = 0, p = 0;
    // The latest '*' and the text position where its run currently ends; -1 means there is no star
    // to fall back on.
    qsizetype starAt = -1, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starText = t;
        } else if (starAt >= 0) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // With "a*bd" against "abcbd", the star first takes nothing and 'c' fails against 'd';
            // it then grows to "b" and to "bc", after which "bd" fits.
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, which match an empty
    // run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt. A malformed hashed field matches
// nothing.
bool hashedNameMatches(const QByteArray& field, const QByteArray& name)
{
    const QList<QByteArray> parts = field.mid(3).split('|');
    if (parts.size() != 2)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[0], QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.size() != kSha1Length || hash.decoded.size() != kSha1Length)
        return false;
    return QMessageAuthenticationCode::hash(name, salt.decoded, QCryptographicHash::Sha1) == hash.decoded;
}

// True when the names field lists the name: a plain pattern matches and no negated one does.
bool namesMatch(const QByteArray& field, const QByteArray& name)
{
    // A hashed field stands for one exact name, so it is not split at commas and knows neither
    // wildcards nor negation.
    if (field.startsWith("|1|"))
        return hashedNameMatches(field, name);
    bool matched = false;
    for (const QByteArray& item : field.split(',')) {
        const bool negated = item.startsWith('!');
        // The name was lower-cased by knownHostsName, so the pattern has to be as well for the
        // comparison to ignore case.
        const QByteArray pattern = (negated ? item.mid(1) : item).toLower();
        if (pattern.isEmpty() || !wildcardMatch(name, pattern))
            continue;
        // A negated match decides at once, wherever it stands: "*.example.org,!old.example.org"
        // does not list old.example.org.
        if (negated)
            return false;
        // The loop goes on after a match because a later negated item can still overrule it.
        matched = true;
    }
    return matched;
}

enum class Marker { None, Revoked, Other };

struct Entry {
    Marker marker = Marker::None;
    QByteArray names;
    QByteArray blob;
};

// One line of known_hosts, or nothing for a comment, a blank line or a line that cannot be read.
std::optional<Entry> parseLine(const QByteArray& line)
{
    QList<QByteArray> fields = fieldsOf(line);
    if (fields.isEmpty() || fields[0].startsWith('#'))
        return std::nullopt;
    Entry entry;
    if (fields[0].startsWith('@')) {
        // Markers other than "@revoked" are kept apart so that knownKeysIn can skip their lines
        // instead of taking their keys for ordinary host keys.
        entry.marker = fields[0] == "@revoked" ? Marker::Revoked : Marker::Other;
        fields.removeFirst();
    }
    // Names, key type and key are required; further fields are a comment and are ignored.
    if (fields.size() < 3)
        return std::nullopt;
    // An SSH-1 key ("bits exponent modulus") has no type name and is never matched.
    const auto decoded = QByteArray::fromBase64Encoding(fields[2], QByteArray::AbortOnBase64DecodingErrors);
    // The type written in the line must equal the one inside the key itself, so a line whose two
    // halves disagree is dropped.
    if (!decoded || keyTypeOf(decoded.decoded).isEmpty() || keyTypeOf(decoded.decoded) != fields[1])
        return std::nullopt;
    entry.names = fields[0];
    entry.blob = decoded.decoded;
    return entry;
}

} // namespace

QString knownHostsName(const QString& host, quint16 port)
{
    const QString name = host.toLower();
    // For example.org this gives "example.org" on the default port and "[example.org]:2222" on
    // port 2222. wildcardMatch treats the brackets as plain characters.
    return port == transport::kSftpDefaultPort ? name : QStringLiteral("[%1]:%2").arg(name).arg(port);
}

KnownKeys knownKeysIn(const QByteArray& text, const QString& host, quint16 port)
{
    const QByteArray name = knownHostsName(host, port).toUtf8();
    KnownKeys known;
    for (const QByteArray& line : text.split('\n')) {
        // A line written with CR LF ends at its CR: otherwise a line without a comment would keep
        // the CR in its key field, fail to decode and be skipped, an "@revoked" one included.
        const qsizetype carriageReturn = line.indexOf('\r');
        const std::optional<Entry> entry = parseLine(carriageReturn < 0 ? line : line.left(carriageReturn));
        if (!entry || entry->marker == Marker::Other || !namesMatch(entry->names, name))
            continue;
        (entry->marker == Marker::Revoked ? known.revoked : known.keys) << entry->blob;
    }
    return known;
}

KnownKeys readKnownKeys(const QString& path, const QString& host, quint16 port)
{
    // A dangling link counts as missing, as for ssh.
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    // A file that exists but cannot be read must not pass for an empty one: revoked keys would go
    // unnoticed and a known server would look unknown.
    if (!file.open(QIODevice::ReadOnly))
        throw KnownHostsUnreadable(path, file.errorString());
    const QByteArray text = file.readAll();
    // readAll returns what it got before an error, so only this check tells a partial text from a
    // whole one.
    if (file.error() != QFileDevice::NoError)
        throw KnownHostsUnreadable(path, file.errorString());
    return knownKeysIn(text, host, port);
}

QByteArray keyTypeOf(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    const auto byte = [&](int i) { return static_cast<quint32>(static_cast<unsigned char>(blob[i])); };
    // The blob starts with the length of its type name, high byte first: 00 00 00 0B is 11, the
    // length of "ssh-ed25519". The bytes are made unsigned first, or one from 0x80 up would be
    // sign-extended.
    const quint32 length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // Compared with the bytes left after the length field, so a false length cannot reach beyond
    // the blob.
    if (length == 0 || length > static_cast<quint32>(blob.size() - 4))
        return {};
    return blob.mid(4, static_cast<qsizetype>(length));
}

QString keyFingerprint(const QByteArray& blob)
{
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                  .toBase64(QByteArray::OmitTrailingEquals));
}

// Puts the algorithms for which a key is recorded in front, so that a server with several keys
// tends to present the recorded one rather than another that would be judged as differing. With
// only an ssh-rsa key known, the three RSA entries lead and the other four follow, each group in
// table order.
QByteArray hostKeyAlgorithms(const KnownKeys& known)
{
    QList<QByteArray> types;
    for (const QByteArray& key : known.keys)
        types << keyTypeOf(key);
    QList<QByteArray> first, rest;
    for (const Algorithm& algorithm : kAlgorithms)
        (types.contains(QByteArray(algorithm.keyType)) ? first : rest) << QByteArray(algorithm.name);
    return (first + rest).join(',');
}

HostKeyVerdict judgeHostKey(const KnownKeys& known, const std::optional<QString>& trustedFingerprint,
                            const QByteArray& presented)
{
    // Comes first so that a revoked key is refused even if it is also listed as accepted or its
    // fingerprint was trusted.
    if (known.revoked.contains(presented))
        return HostKeyVerdict::Revoked;
    // Once known_hosts has a key for the server, it alone decides, and the trusted fingerprint is
    // not consulted.
    if (!known.keys.isEmpty())
        return known.keys.contains(presented) ? HostKeyVerdict::Known : HostKeyVerdict::Differs;
    if (trustedFingerprint)
        return *trustedFingerprint == keyFingerprint(presented) ? HostKeyVerdict::Known : HostKeyVerdict::Differs;
    return HostKeyVerdict::Unknown;
}

void checkHostKey(const QByteArray& presented, const QString& keyType, const QString& server,
                  const QMap<QString, QString>& trustedServers, const KnownKeys& known, TransportObserver* observer)
{
    const QString fingerprint = keyFingerprint(presented);
    const auto trusted = trustedServers.constFind(server);
    const std::optional<QString> trustedFingerprint =
        trusted != trustedServers.constEnd() ? std::optional<QString>(*trusted) : std::nullopt;
    switch (judgeHostKey(known, trustedFingerprint, presented)) {
    case HostKeyVerdict::Known: return;
    case HostKeyVerdict::Revoked: throw HostKeyRejected(kKeyRevoked, fingerprint);
    case HostKeyVerdict::Differs: throw HostKeyRejected(kKeyDiffers, fingerprint);
    case HostKeyVerdict::Unknown: break;
    }
    const UnknownServer unknown{UnknownServer::Key::SshHostKey, server, fingerprint, kKeyUnknown, keyType, {}, {}};
    // Without an observer there is nobody to ask, so an unknown key is refused.
    const TrustAnswer answer = observer ? observer->trustUnknownServer(unknown) : TrustAnswer::Refuse;
    if (answer == TrustAnswer::Refuse)
        throw HostKeyRejected(kKeyUnknown, fingerprint);
}

} // namespace sftp
