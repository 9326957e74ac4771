#pragma once
// Failures of FTP over TLS ("ftpes://"), members of the FTP client's exception family, and the
// status texts the client reports for the TLS steps. Every message says in plain English what
// went wrong; a rejected certificate also names its SHA-256 fingerprint, which is what a user
// puts into the settings to trust that certificate.
#include "platform/transport/id_exception.h"

#include <QLatin1String>
#include <QString>

namespace tls_status {
// Reported before "AUTH TLS" is sent.
inline constexpr QLatin1String kNegotiating{"Negotiating TLS."};
// Reported once the handshake is done and the certificate was accepted; `protocol` is the
// version as the TLS library names it ("TLSv1.3").
inline QString established(const QString& protocol) { return QStringLiteral("TLS established (%1).").arg(protocol); }
// The same when the certificate was accepted only because its fingerprint is the trusted one.
inline QString establishedByFingerprint(const QString& protocol)
{
    return QStringLiteral("TLS established (%1, certificate trusted by its SHA-256 fingerprint).").arg(protocol);
}
} // namespace tls_status

class EIdTlsError : public EIdException {
public:
    using EIdException::EIdException;
};

// The server answered "AUTH TLS" with anything but 234. The client never falls back to plain
// text once TLS was asked for: the connection is closed before the log-in.
class EIdTlsNotOffered : public EIdTlsError {
public:
    EIdTlsNotOffered(int replyCode, const QString& firstLine)
        : EIdTlsError(QStringLiteral("The server refused to start TLS (AUTH TLS answered \"%1 %2\"); "
                                     "the connection was closed without logging in.")
                          .arg(replyCode)
                          .arg(firstLine)),
          ErrorCode(replyCode)
    {
    }
    const int ErrorCode;
};

// The handshake itself failed: no common protocol version or cipher, the peer is not speaking
// TLS, the peer closed the connection.
class EIdTlsHandshakeFailed : public EIdTlsError {
public:
    EIdTlsHandshakeFailed(bool dataConnection, const QString& reason)
        : EIdTlsError((dataConnection ? QStringLiteral("TLS handshake on the data connection failed: %1.")
                                      : QStringLiteral("TLS handshake failed: %1."))
                          .arg(reason))
    {
    }
};

// The server's certificate did not pass the checks (trusted authority, host name or address,
// trusted fingerprint). `reason` is a sentence fragment such as "it is not valid for the
// address 127.0.0.1"; `fingerprint` is "AB:CD:...".
class EIdTlsCertificateRejected : public EIdTlsError {
public:
    EIdTlsCertificateRejected(const QString& reason, const QString& fingerprint)
        : EIdTlsError(QStringLiteral("The server's TLS certificate was rejected: %1. "
                                     "Its SHA-256 fingerprint is %2.")
                          .arg(reason, fingerprint)),
          Fingerprint(fingerprint)
    {
    }
    bool serverRefused() const override { return true; }
    const QString Fingerprint;
};

// The trusted fingerprint in the settings is not a SHA-256 fingerprint. Raised before anything
// is sent, so a typing error cannot silently leave a certificate untrusted or trusted.
class EIdTlsBadFingerprint : public EIdTlsError {
public:
    explicit EIdTlsBadFingerprint(const QString& typed)
        : EIdTlsError(QStringLiteral("The trusted certificate fingerprint \"%1\" is not a SHA-256 fingerprint "
                                     "(64 hexadecimal digits, colons allowed).")
                          .arg(typed))
    {
    }
};

// A TLS record could not be read or written after the handshake (a forged or damaged record,
// an alert from the server).
class EIdTlsStreamError : public EIdTlsError {
public:
    explicit EIdTlsStreamError(const QString& reason)
        : EIdTlsError(QStringLiteral("TLS error: %1.").arg(reason))
    {
    }
};

class EIdTlsTimeout : public EIdTimeout {
public:
    EIdTlsTimeout() : EIdTimeout(QStringLiteral("TLS handshake timed out.")) {}
};
