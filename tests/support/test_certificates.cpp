/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text with a SHA-256
 * fingerprint. Each certificate takes the same path: a fresh key, the basic fields from
 * newCertificate(), an issuer name, extensions, and the signature last, since it covers what was
 * set before. An authority keeps its key and parsed certificate so that issue() can sign with them
 * later. The environment guard at the end swaps the two variables OpenSSL reads for its default
 * authorities and puts them back.
 */
#include "support/test_certificates.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("test certificate: ") + what);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

KeyPtr newKey()
{
    // P-256: made in a moment, and every TLS server of the tests can use it.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a key");
    return key;
}

// OpenSSL parses `value` as in its configuration files, with both certificates as context: "hash"
// reads the public key of `certificate`, "keyid:always" the key identifier of `issuer`. So the
// public key must be set before this call, and the issuer must already carry its identifier. A
// value that cannot be parsed throws.
void addExtension(X509* certificate, X509* issuer, int nid, const QString& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.toLatin1().constData());
    if (!extension)
        fail("cannot make an extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509Ptr newCertificate(EVP_PKEY* key, const QString& commonName, bool expired)
{
    X509Ptr certificate(X509_new());
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the number fits 16 bytes in DER: a first byte of 0x9C becomes 0x1C,
    // where 0x9C would need a zero byte in front to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    const long day = 24 * 60 * 60;
    // Offsets in seconds from now: normally one hour ago to two days ahead, when expired 48 to 24
    // hours ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), expired ? -2 * day : -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), expired ? -day : 2 * day);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    return certificate;
}

QByteArray pem(X509* certificate)
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // Copied before BIO_free, which releases the buffer that `data` points into.
    QByteArray bytes(data, size);
    BIO_free(out);
    return bytes;
}

QByteArray pem(EVP_PKEY* key)
{
    BIO* out = BIO_new(BIO_s_mem());
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it
    // unattended.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    QByteArray bytes(data, size);
    BIO_free(out);
    return bytes;
}

TestCertificate describe(X509* certificate, EVP_PKEY* key)
{
    TestCertificate result;
    result.certificatePem = pem(certificate);
    result.keyPem = pem(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    result.sha256 = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    return result;
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.setPermissions(permissions);
}

} // namespace

struct TestAuthority::Key {
    KeyPtr key;
};

// The BIO reads straight from certificatePem without copying it. The result is null when the text
// holds no readable certificate.
X509Ptr TestCertificate::x509() const
{
    BIO* in = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509Ptr certificate(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return certificate;
}

void TestCertificate::writeTo(const QString& certificatePath, const QString& keyPath) const
{
    writeFile(certificatePath, certificatePem, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    writeFile(keyPath, keyPem, QFile::ReadOwner | QFile::WriteOwner);
}

TestAuthority::TestAuthority(const QString& commonName) : key_(std::make_unique<Key>())
{
    key_->key = newKey();
    x509_ = newCertificate(key_->key.get(), commonName, false);
    X509_set_issuer_name(x509_.get(), X509_get_subject_name(x509_.get()));
    addExtension(x509_.get(), x509_.get(), NID_basic_constraints, QStringLiteral("critical,CA:TRUE"));
    addExtension(x509_.get(), x509_.get(), NID_key_usage, QStringLiteral("critical,keyCertSign,cRLSign"));
    addExtension(x509_.get(), x509_.get(), NID_subject_key_identifier, QStringLiteral("hash"));
    // X509_sign returns the size of the signature, and 0 on failure.
    if (X509_sign(x509_.get(), key_->key.get(), EVP_sha256()) == 0)
        fail("cannot sign the authority");
    self_ = describe(x509_.get(), key_->key.get());
}

// Must stay in this file: destroying key_ needs the full definition of Key, which the header only
// declares.
TestAuthority::~TestAuthority() = default;

TestCertificate TestAuthority::issue(const QStringList& altNames, const QString& commonName, bool expired) const
{
    KeyPtr key = newKey();
    X509Ptr certificate = newCertificate(key.get(), commonName, expired);
    // Must equal the authority's subject, because a verifier looks up the signer by this name.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(x509_.get()));
    addExtension(certificate.get(), x509_.get(), NID_basic_constraints, QStringLiteral("CA:FALSE"));
    addExtension(certificate.get(), x509_.get(), NID_ext_key_usage, QStringLiteral("serverAuth"));
    // Taken from the authority's subject key identifier, which its constructor added; without that
    // one this extension could not be made.
    addExtension(certificate.get(), x509_.get(), NID_authority_key_identifier, QStringLiteral("keyid:always"));
    if (!altNames.isEmpty())
        addExtension(certificate.get(), x509_.get(), NID_subject_alt_name, altNames.join(QLatin1Char(',')));
    if (X509_sign(certificate.get(), key_->key.get(), EVP_sha256()) == 0)
        fail("cannot sign a server certificate");
    return describe(certificate.get(), key.get());
}

QString TestAuthority::writeTo(const QString& path) const
{
    writeFile(path, self_.certificatePem, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

// Subject and issuer are the same name, and the signing key belongs to the certificate itself, so
// no authority is involved.
TestCertificate TestAuthority::selfSigned(const QStringList& altNames)
{
    KeyPtr key = newKey();
    X509Ptr certificate = newCertificate(key.get(), QStringLiteral("Tervask Self-Signed Server"), false);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    if (!altNames.isEmpty())
        addExtension(certificate.get(), certificate.get(), NID_subject_alt_name, altNames.join(QLatin1Char(',')));
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        fail("cannot sign a self-signed certificate");
    return describe(certificate.get(), key.get());
}

// The old values are read in the initializers, before the body overwrites them. Presence is kept
// apart from the value because qgetenv gives an empty array both for an unset variable and for one
// set to nothing.
ScopedTrustedAuthorities::ScopedTrustedAuthorities(const QString& pemFile)
    : oldFile_(qgetenv("SSL_CERT_FILE")), oldDir_(qgetenv("SSL_CERT_DIR")),
      hadFile_(qEnvironmentVariableIsSet("SSL_CERT_FILE")), hadDir_(qEnvironmentVariableIsSet("SSL_CERT_DIR"))
{
    qputenv("SSL_CERT_FILE", QFile::encodeName(pemFile));
    // The system's folder of authorities must not count either.
    qputenv("SSL_CERT_DIR", QFile::encodeName(pemFile + QStringLiteral(".no-such-folder")));
}

ScopedTrustedAuthorities::~ScopedTrustedAuthorities()
{
    if (hadFile_)
        qputenv("SSL_CERT_FILE", oldFile_);
    else
        qunsetenv("SSL_CERT_FILE");
    if (hadDir_)
        qputenv("SSL_CERT_DIR", oldDir_);
    else
        qunsetenv("SSL_CERT_DIR");
}
