#pragma once
// The SSH host-key check: what a known_hosts file (OpenSSH's format) holds for one host and
// port, the order of host-key algorithms that makes the server show a key it holds, the verdict
// on the key the server presented and the check that acts on it.
//
// known_hosts is read line by line; a line ends at its LF or at its first CR (a file written
// with CR LF). A line that cannot be parsed (a corrupt one, an SSH-1 one, a key type the blob
// contradicts) is skipped alone. Names compare as ssh compares them: the host
// in lower case, "[host]:port" for another port than 22, against comma-separated patterns
// ('*', '?', a leading '!' negates) in any case, or against a hashed name ("|1|salt|hash",
// HMAC-SHA1). "@revoked" lines list keys refused for the hosts they name; "@cert-authority" lines
// are not used (no certificates are checked).
#include "platform/errors/transport_error.h"
#include "platform/transport/upload_transport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace sftp {

// The host-key rejection: trying again cannot help.
class HostKeyRejected : public TransportError {
public:
    HostKeyRejected(const QString& reason, const QString& fingerprint)
        : TransportError(QStringLiteral("The server's SSH host key was rejected: %1. Its fingerprint is %2.")
                             .arg(reason, fingerprint))
    {
    }
    bool serverRefused() const override { return true; }
};

// The reasons the rejection and the trust question give.
inline const QString kKeyDiffers = QStringLiteral("it differs from the key known for this server");
inline const QString kKeyUnknown = QStringLiteral("it is not known for this server");
inline const QString kKeyRevoked = QStringLiteral("it is marked as revoked in the known_hosts file");

// What known_hosts holds for one host and port.
struct KnownKeys {
    // Key blobs (the decoded base64 field) listed for the host, of any type.
    QList<QByteArray> keys;
    // Key blobs listed under "@revoked" for the host.
    QList<QByteArray> revoked;
};

// The name known_hosts lists a server under: "host" for port 22, "[host]:port" otherwise; the
// host in lower case.
QString knownHostsName(const QString& host, quint16 port);

// The entries of known_hosts text for the host and port.
KnownKeys knownKeysIn(const QByteArray& text, const QString& host, quint16 port);

// A known_hosts file that exists but cannot be read: the attempt ends, naming it.
class KnownHostsUnreadable : public TransportError {
public:
    KnownHostsUnreadable(const QString& path, const QString& why)
        : TransportError(QStringLiteral("The known_hosts file %1 cannot be read: %2.").arg(path, why))
    {
    }
    // Trying again cannot help until the file is mended.
    bool serverRefused() const override { return true; }
};

// The entries of the file for the host and port; a missing file holds none. Throws
// KnownHostsUnreadable.
KnownKeys readKnownKeys(const QString& path, const QString& host, quint16 port);

// The key type a key blob names ("ssh-ed25519", ...), or empty when the blob is malformed.
QByteArray keyTypeOf(const QByteArray& blob);

// "SHA256:<base64 without padding>" of a key blob, as ssh-keygen -l shows it.
QString keyFingerprint(const QByteArray& blob);

// The host-key algorithms to offer, most wanted first: those for the key types listed for the
// server, then the rest in the usual order (ed25519 first).
QByteArray hostKeyAlgorithms(const KnownKeys& known);

enum class HostKeyVerdict {
    Known,    // listed for the server: go on
    Revoked,  // listed under @revoked: refuse without a question
    Differs,  // the server has other keys listed: refuse without a question
    Unknown,  // nothing listed for the server: ask the user
};

// The verdict on the presented key. A revoked key is refused whatever else lists it; any
// known_hosts entry for the server decides alone; otherwise the fingerprint trusted in the
// settings (if any) does.
HostKeyVerdict judgeHostKey(const KnownKeys& known, const std::optional<QString>& trustedFingerprint,
                            const QByteArray& presented);

// The check after the key exchange, before anything secret is sent: goes on for a key known for
// the server (`server` is its trust key, transport::trustKey()) or one the user trusts when the
// observer asks; raises HostKeyRejected otherwise. `keyType` names the key in the question.
void checkHostKey(const QByteArray& presented, const QString& keyType, const QString& server,
                  const QMap<QString, QString>& trustedServers, const KnownKeys& known, TransportObserver* observer);

} // namespace sftp
