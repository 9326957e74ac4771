#pragma once
// Certificates made by the tests themselves with OpenSSL: a private authority that signs server
// certificates, so a test decides which authority the client trusts (through SSL_CERT_FILE, see
// ScopedTrustedAuthorities) and which names and addresses a certificate holds.
//
//     TestAuthority authority;
//     const TestCertificate server = authority.issue({"DNS:localhost"});
//     server.writeTo(dir + "/server.pem", dir + "/server.key");
//     ScopedTrustedAuthorities trust(authority.writeTo(dir + "/ca.pem"));
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <openssl/x509.h>

#include <memory>

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct TestCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    QByteArray sha256; // of the certificate's DER form: what the client's fingerprint is

    X509Ptr x509() const;
    // Writes both PEM files (the key readable by its owner only); throws on failure.
    void writeTo(const QString& certificatePath, const QString& keyPath) const;
};

class TestAuthority {
public:
    explicit TestAuthority(const QString& commonName = QStringLiteral("Tervask Test Authority"));
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // A server certificate signed by this authority with these subjectAltName entries
    // ("DNS:localhost", "IP:127.0.0.1", "DNS:*.example.org"); none at all when empty.
    // `expired`: valid for a day that ended yesterday.
    TestCertificate issue(const QStringList& altNames, const QString& commonName = QStringLiteral("Tervask Test Server"),
                          bool expired = false) const;
    const TestCertificate& certificate() const { return self_; }
    // Writes the authority's certificate (PEM) and returns the path.
    QString writeTo(const QString& path) const;

    // A certificate that signs itself, with these subjectAltName entries.
    static TestCertificate selfSigned(const QStringList& altNames);

private:
    struct Key;
    std::unique_ptr<Key> key_;
    X509Ptr x509_;
    TestCertificate self_;
};

// Makes the TLS library of this process trust only the authorities in `pemFile` while it lives
// (SSL_CERT_FILE; SSL_CERT_DIR points at an empty place), then restores the environment.
class ScopedTrustedAuthorities {
public:
    explicit ScopedTrustedAuthorities(const QString& pemFile);
    ~ScopedTrustedAuthorities();
    ScopedTrustedAuthorities(const ScopedTrustedAuthorities&) = delete;
    ScopedTrustedAuthorities& operator=(const ScopedTrustedAuthorities&) = delete;

private:
    QByteArray oldFile_, oldDir_;
    bool hadFile_, hadDir_;
};
