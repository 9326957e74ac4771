/*
 * Decides whether a TLS server may be talked to. The certificate's chain result and its host name
 * or address are checked first, and what fails becomes a list of problems. Only with a non-empty
 * list do the pinned fingerprint, the remembered one and then the question to the user count, in
 * that order. The same list feeds the text of the rejection and the facts shown with the question,
 * so both tell the same story.
 */
#include "platform/ftp/tls_certificate_check.h"

#include "platform/ftp/tls_context.h"
#include "platform/ftp/tls_errors.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <asio/ip/address.hpp>

#include <openssl/x509v3.h>

#include <ctime>

namespace {

// Sorts OpenSSL's verify codes into kinds; the detail keeps OpenSSL's own wording, so a code that
// lands in OtherChainError can still be told apart.
CertificateProblem chainProblem(long chainError)
{
    using Kind = CertificateProblem::Kind;
    const QString detail = QString::fromLatin1(X509_verify_cert_error_string(chainError));
    switch (chainError) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return {Kind::SelfSigned, detail};
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return {Kind::SelfSignedInChain, detail};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return {Kind::UnknownIssuer, detail};
    case X509_V_ERR_CERT_UNTRUSTED:
        return {Kind::Untrusted, detail};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return {Kind::Expired, detail};
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {Kind::NotYetValid, detail};
    default:
        return {Kind::OtherChainError, detail};
    }
}

// A problem in the words of the rejection line.
QString problemText(const CertificateProblem& problem)
{
    using Kind = CertificateProblem::Kind;
    switch (problem.kind) {
    case Kind::SelfSigned:
    case Kind::SelfSignedInChain:
    case Kind::UnknownIssuer:
    case Kind::Untrusted:
        return QStringLiteral("it is not issued by a trusted authority (%1)").arg(problem.detail);
    case Kind::WrongAddress:
        return QStringLiteral("it is not valid for the address %1").arg(problem.detail);
    case Kind::WrongHostName:
        return QStringLiteral("it is not valid for the host name \"%1\"").arg(problem.detail);
    case Kind::Expired:
    case Kind::NotYetValid:
    case Kind::OtherChainError:
        // These kinds share the general sentence below; the detail says which one it was.
        break;
    }
    return QStringLiteral("its chain of trust does not hold (%1)").arg(problem.detail);
}

QString problemsText(const QList<CertificateProblem>& problems)
{
    QStringList texts;
    for (const CertificateProblem& problem : problems)
        texts << problemText(problem);
    // Each text is a clause starting with "it" or "its", so two problems join into one sentence.
    return texts.join(QStringLiteral(", and "));
}

// A certificate's time in UTC; invalid when it cannot be read.
QDateTime utcTime(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // tm counts years from 1900 and months from 0: March 2025 comes as 125 and 2.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

} // namespace

namespace ftp {

bool isNumericAddress(const QString& host)
{
    // The overload with an error code reports a host name through it instead of throwing.
    asio::error_code notNumeric;
    asio::ip::make_address(host.toStdString(), notNumeric);
    return !notNumeric;
}

// Reads a SHA-256 fingerprint, 64 hex digits for 32 bytes, in either letter case, with colons
// anywhere and blanks only at the ends. "AB:CD" gives 4 digits and so nothing.
std::optional<QByteArray> parseFingerprint(const QString& text)
{
    // Only ASCII hex digits count: QChar::isDigit would let Arabic-Indic or fullwidth digits
    // through, and toLatin1 would then turn them into bytes fromHex silently skips.
    const auto isAsciiBlank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    const auto isAsciiHex = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && isAsciiBlank(text[end - 1].unicode()))
        --end;
    QByteArray digits;
    digits.reserve(64);
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u':')
            continue;
        // A 65th digit ends the parse, so a longer text is refused rather than cut to its first
        // 64.
        if (!isAsciiHex(c) || digits.size() == 64)
            return std::nullopt;
        digits.append(static_cast<char>(c));
    }
    if (digits.size() != 64)
        return std::nullopt;
    return QByteArray::fromHex(digits);
}

QString formatFingerprint(const QByteArray& sha256)
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

CertificateFacts certificateFacts(X509* certificate)
{
    const auto nameText = [](const X509_NAME* name) {
        BIO* out = BIO_new(BIO_s_mem());
        // With the ESC_MSB flag removed, letters outside ASCII stay as UTF-8 bytes, which fromUtf8
        // reads below, instead of becoming backslash escapes.
        X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        // The bytes belong to the BIO, so the text is copied out before BIO_free.
        QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
        BIO_free(out);
        return text;
    };
    return {nameText(X509_get_subject_name(certificate)), nameText(X509_get_issuer_name(certificate)),
            utcTime(X509_get0_notBefore(certificate)), utcTime(X509_get0_notAfter(certificate))};
}

// The chain and the name are judged independently, so an expired certificate for another host
// gives two problems, the chain's first. An empty list means both checks passed.
QList<CertificateProblem> certificateProblems(X509* certificate, long chainError, const QString& host)
{
    QList<CertificateProblem> problems;
    if (chainError != X509_V_OK)
        problems << chainProblem(chainError);
    if (isNumericAddress(host)) {
        // Only 1 is a match; 0 means no match and a negative value an error, and both count as a
        // problem.
        if (X509_check_ip_asc(certificate, host.toLatin1().constData(), 0) != 1)
            problems << CertificateProblem{CertificateProblem::Kind::WrongAddress, host};
    } else {
        // Certificates hold international names in their ASCII form, so "bücher.example" is
        // compared as "xn--bcher-kva.example". toAce gives an empty result for a name it cannot
        // convert, and then the host goes in as typed.
        QByteArray ace = QUrl::toAce(host);
        if (ace.isEmpty())
            ace = host.toUtf8();
        // The flag keeps "*.example.com" usable but refuses a wildcard that is only part of a
        // label, such as "www*.example.com".
        if (X509_check_host(certificate, ace.constData(), static_cast<std::size_t>(ace.size()),
                            X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr)
            != 1)
            problems << CertificateProblem{CertificateProblem::Kind::WrongHostName, host};
    }
    return problems;
}

QString certificateProblem(X509* certificate, long chainError, const QString& host)
{
    return problemsText(certificateProblems(certificate, chainError, host));
}

// Returns false when the certificate passes on its own merits, and true when it has problems but a
// fingerprint or the user's answer vouches for it. Every other outcome throws, so a normal return
// means the dialogue may go on.
bool checkServerCertificate(const TlsChannel& channel, const QString& host, const CertificateTrust& trust)
{
    X509* certificate = channel.peerCertificate();
    if (!certificate)
        throw EIdTlsCertificateRejected(QStringLiteral("the server sent no certificate"), QStringLiteral("unknown"));
    const QByteArray fingerprint = channel.peerFingerprint();
    const QList<CertificateProblem> problems = certificateProblems(certificate, channel.chainError(), host);
    if (problems.isEmpty())
        return false;
    const QString problem = problemsText(problems);
    // A remembered text that does not parse matches nothing, yet it still counts as remembered
    // below: the server is then rejected without a question.
    const std::optional<QByteArray> remembered = trust.remembered ? parseFingerprint(*trust.remembered) : std::nullopt;
    if ((trust.pinned && *trust.pinned == fingerprint) || (remembered && *remembered == fingerprint))
        return true;
    // A server trusted with another certificate is never offered for trust: it may be another
    // server in its place.
    if (trust.pinned || trust.remembered) {
        throw EIdTlsCertificateRejected(problem + QStringLiteral(", and its fingerprint is not the trusted one in the settings"),
                                        formatFingerprint(fingerprint));
    }
    const UnknownServer unknown{UnknownServer::Key::TlsCertificate, trust.server, formatFingerprint(fingerprint), problem,
                                QString(), problems, certificateFacts(certificate)};
    // Without a callback to ask, the answer is a refusal; any answer other than Refuse accepts the
    // certificate.
    if (trust.ask && trust.ask(unknown) != TrustAnswer::Refuse)
        return true;
    throw EIdTlsCertificateRejected(problem, unknown.fingerprint);
}

} // namespace ftp
