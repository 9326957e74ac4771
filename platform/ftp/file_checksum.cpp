/*
 * Turns a server's FEAT lines into the checksums it offers, picks one, reads a digest out of a
 * reply, and computes a digest locally over bytes fed in pieces. The parsers share one algorithm
 * table and the name functions, so feature lines and replies are matched against the same names.
 * Digests from replies and from RunningChecksum are both lower-case hex and can be compared as
 * plain text. A running checksum is created, fed in file order and finished once.
 */
#include "platform/ftp/file_checksum.h"

#include "platform/ftp/ftp_reply_codes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ftp {

namespace {

// The order is the preference: preferredChecksum() takes the first entry that is offered, so
// moving an entry changes the choice.
constexpr std::array kAlgorithms{ChecksumAlgorithm::Sha256, ChecksumAlgorithm::Sha512, ChecksumAlgorithm::Sha1,
                                 ChecksumAlgorithm::Md5};

std::optional<ChecksumAlgorithm> algorithmNamed(const QString& name)
{
    for (const ChecksumAlgorithm algorithm : kAlgorithms) {
        if (name.compare(checksumName(algorithm), Qt::CaseInsensitive) == 0)
            return algorithm;
    }
    return std::nullopt;
}

std::optional<ChecksumAlgorithm> algorithmOfXCommand(const QString& verb)
{
    for (const ChecksumAlgorithm algorithm : kAlgorithms) {
        if (verb.compare(checksumXCommand(algorithm), Qt::CaseInsensitive) == 0)
            return algorithm;
    }
    return std::nullopt;
}

bool isHexDigit(QChar c)
{
    // Compares ASCII ranges, since a Unicode digit test would also let digits of other scripts
    // through.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::optional<QString> digestText(const QString& text, ChecksumAlgorithm algorithm)
{
    // The length is tied to the algorithm: 40 digits pass for SHA-1 but not for SHA-256, which
    // needs 64.
    if (text.size() != checksumHexLength(algorithm) || !std::all_of(text.begin(), text.end(), isHexDigit))
        return std::nullopt;
    return text.toLower();
}

bool isDecimal(const QString& text)
{
    // Empty text is refused first, because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The text of a reply's last line behind its code, when the reply has one of the codes.
std::optional<QString> lastText(const FtpReply& reply, std::initializer_list<int> codes)
{
    // Three digits of code and one separator make four characters: a bare "213" gives nothing,
    // while "213 " gives an empty text.
    if (!reply.isOneOf(codes) || reply.lines.isEmpty() || reply.lines.constLast().size() < 4)
        return std::nullopt;
    return reply.lines.constLast().mid(4);
}

// The returned descriptors belong to OpenSSL, so callers must not free them.
const EVP_MD* digestOf(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha256: return EVP_sha256();
    case ChecksumAlgorithm::Sha512: return EVP_sha512();
    case ChecksumAlgorithm::Sha1: return EVP_sha1();
    case ChecksumAlgorithm::Md5: return EVP_md5();
    }
    return EVP_sha256();
}

} // namespace

QString checksumName(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha256: return QStringLiteral("SHA-256");
    case ChecksumAlgorithm::Sha512: return QStringLiteral("SHA-512");
    case ChecksumAlgorithm::Sha1: return QStringLiteral("SHA-1");
    case ChecksumAlgorithm::Md5: return QStringLiteral("MD5");
    }
    return {};
}

QString checksumXCommand(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha256: return QStringLiteral("XSHA256");
    case ChecksumAlgorithm::Sha512: return QStringLiteral("XSHA512");
    case ChecksumAlgorithm::Sha1: return QStringLiteral("XSHA1");
    case ChecksumAlgorithm::Md5: return QStringLiteral("XMD5");
    }
    return {};
}

// Two digits for each digest byte: SHA-256 has 32 bytes, hence 64.
int checksumHexLength(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha256: return 64;
    case ChecksumAlgorithm::Sha512: return 128;
    case ChecksumAlgorithm::Sha1: return 40;
    case ChecksumAlgorithm::Md5: return 32;
    }
    return 0;
}

ChecksumFeatures parseChecksumFeatures(const QStringList& lines)
{
    ChecksumFeatures features;
    // The first and the last line carry the code; the features stand between them, one a line
    // after a space (some servers repeat the code with a hyphen instead).
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QString line = lines[i];
        // Cuts a repeated code, so "211-XMD5" is read as "XMD5".
        if (line.size() >= 4 && line[3] == u'-' && isDecimal(line.left(3)))
            line = line.mid(4);
        const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words.first().compare(QLatin1String("HASH"), Qt::CaseInsensitive) == 0 && words.size() >= 2) {
            // "SHA-256;SHA-1*;MD5" fills hash with those three in the server's order and sets
            // hashSelected to SHA-1. The star is cut before the lookup because the name would not
            // match with it.
            for (QString name : words[1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const bool selected = name.endsWith(QLatin1Char('*'));
                if (selected)
                    name.chop(1);
                const std::optional<ChecksumAlgorithm> algorithm = algorithmNamed(name.trimmed());
                // An unknown algorithm is passed over together with its star, so hashSelected can
                // stay empty although the server marked one.
                if (!algorithm)
                    continue;
                if (std::find(features.hash.begin(), features.hash.end(), *algorithm) == features.hash.end())
                    features.hash.push_back(*algorithm);
                if (selected)
                    features.hashSelected = algorithm;
            }
        } else if (const std::optional<ChecksumAlgorithm> x = algorithmOfXCommand(words.first()); x && words.size() == 1) {
            if (std::find(features.xCommands.begin(), features.xCommands.end(), *x) == features.xCommands.end())
                features.xCommands.push_back(*x);
        }
    }
    return features;
}

std::optional<ChecksumMethod> preferredChecksum(const ChecksumFeatures& features)
{
    // HASH is tried with all algorithms before the X commands, so a server offering MD5 by HASH
    // and also XSHA256 gets MD5 by HASH.
    for (const bool hash : {true, false}) {
        const std::vector<ChecksumAlgorithm>& offered = hash ? features.hash : features.xCommands;
        for (const ChecksumAlgorithm algorithm : kAlgorithms) {
            if (std::find(offered.begin(), offered.end(), algorithm) != offered.end())
                return ChecksumMethod{algorithm, hash};
        }
    }
    return std::nullopt;
}

std::optional<QString> parseHashReply(const FtpReply& reply, ChecksumAlgorithm algorithm)
{
    const std::optional<QString> text = lastText(reply, {ftp_reply::FileStatus});
    if (!text)
        return std::nullopt;
    // Empty parts are kept, so a doubled space before the digest shifts the words and the reply is
    // refused. Spaces in the file name only add words behind the digest, which are not read.
    const QStringList words = text->split(QLatin1Char(' '));
    if (words.size() < 4 || algorithmNamed(words[0]) != algorithm)
        return std::nullopt;
    // The checksum must cover the file from its first byte.
    const QStringList range = words[1].split(QLatin1Char('-'));
    if (range.size() != 2 || !isDecimal(range[0]) || !isDecimal(range[1]) || range[0].toULongLong() != 0)
        return std::nullopt;
    return digestText(words[2], algorithm);
}

std::optional<QString> parseXChecksumReply(const FtpReply& reply, ChecksumAlgorithm algorithm)
{
    const std::optional<QString> text = lastText(reply, {ftp_reply::FileActionOk, ftp_reply::FileStatus});
    if (!text)
        return std::nullopt;
    // Only the first word counts; a text starting with a space has an empty first word and gives
    // nothing.
    return digestText(text->section(QLatin1Char(' '), 0, 0), algorithm);
}

// Owns the OpenSSL context and keeps its type out of the header. EVP_MD_CTX_free accepts null, so
// this can be destroyed even when the allocation failed.
struct RunningChecksum::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

RunningChecksum::RunningChecksum(ChecksumAlgorithm algorithm)
    : algorithm_(algorithm), context_(std::make_unique<Context>())
{
    // context_ is already built at this point, so a throw still frees it although the destructor
    // of RunningChecksum does not run.
    if (!context_->context || EVP_DigestInit_ex(context_->context, digestOf(algorithm), nullptr) != 1)
        throw std::runtime_error("the checksum could not be started");
}

// Defined here because unique_ptr needs the complete Context to delete it.
RunningChecksum::~RunningChecksum() = default;

void RunningChecksum::add(const char* bytes, std::size_t size)
{
    EVP_DigestUpdate(context_->context, bytes, size);
}

QString RunningChecksum::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Ends the digest and sets length in bytes: 20 for SHA-1, which toHex() turns into 40 digits.
    EVP_DigestFinal_ex(context_->context, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

} // namespace ftp
