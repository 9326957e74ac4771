#pragma once
// The check of an FTP server's TLS certificate: the usual checks (chain, host name or address),
// the fingerprints the settings trust, and the question to the user; and the fingerprint's text.
#include "platform/transport/upload_transport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/x509.h>

#include <functional>
#include <optional>

class TlsChannel;

namespace ftp {

// "AB:CD:..." / "abcd..." (colons optional, any case, blanks around ignored) -> the 32 bytes;
// nothing when the text is not 64 hexadecimal digits.
std::optional<QByteArray> parseFingerprint(const QString& text);
// 32 bytes -> "AB:CD:...:EF".
QString formatFingerprint(const QByteArray& sha256);

// True for "127.0.0.1", "::1" and the like: compared against a certificate's IP entries, and
// never sent as the TLS server name.
bool isNumericAddress(const QString& host);

// What may make a certificate that fails the usual checks acceptable.
struct CertificateTrust {
    // The fingerprint of "[main] fingerprint=", and the "[trust]" entry for this server (its
    // text as stored: a value that is no SHA-256 fingerprint matches nothing).
    std::optional<QByteArray> pinned;
    std::optional<QString> remembered;
    // The server's trust key (transport::trustKey(): "host:port", "[v6 address]:port"): what
    // the user is asked about.
    QString server;
    // Asks the user about a certificate nothing above trusts; none: refused.
    std::function<TrustAnswer(const UnknownServer&)> ask;
};

// The verdict on the control connection's certificate for the host the user typed (a name or a
// numeric address). A certificate that fails the usual checks passes when its fingerprint is
// the pinned or remembered one, or (when neither holds another fingerprint) when the user
// trusts it. Raises EIdTlsCertificateRejected with the reason; returns true when the
// certificate passed only by its fingerprint.
bool checkServerCertificate(const TlsChannel& channel, const QString& host, const CertificateTrust& trust);

// The reason a certificate is not acceptable for `host`, given the first problem of its
// chain (0: none); empty when it is acceptable. Names are compared in their ASCII (IDNA) form,
// numeric addresses against the certificate's IP entries only.
QString certificateProblem(X509* certificate, long chainError, const QString& host);
// The same reasons one by one, for the question put to the user.
QList<CertificateProblem> certificateProblems(X509* certificate, long chainError, const QString& host);

// What the user is shown of a certificate besides its fingerprint: subject, issuer, validity.
CertificateFacts certificateFacts(X509* certificate);

} // namespace ftp
