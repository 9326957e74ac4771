#pragma once
// Checksums of stored files: the algorithms the client can compare, what a server's FEAT says it
// can tell of a stored file (the HASH command with its algorithms, or the X commands XSHA256,
// XSHA512, XSHA1, XMD5), the choice among them, the replies that carry a checksum, and the
// running checksum a store computes of the bytes it sends.
//
// A reply is read strictly: anything but a checksum of the asked algorithm, in hex digits of
// exactly that algorithm's length, is no checksum at all (nothing), so that the caller checks
// the size instead rather than compare with a text the server meant otherwise.
#include "platform/ftp/ftp_reply.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace ftp {

// In the order of preference.
enum class ChecksumAlgorithm { Sha256, Sha512, Sha1, Md5 };

// The name HASH uses: "SHA-256", "SHA-512", "SHA-1", "MD5".
QString checksumName(ChecksumAlgorithm algorithm);
// "XSHA256", "XSHA512", "XSHA1", "XMD5".
QString checksumXCommand(ChecksumAlgorithm algorithm);
// The digest's length in hex digits.
int checksumHexLength(ChecksumAlgorithm algorithm);

// What a FEAT reply lists for checking stored files.
struct ChecksumFeatures {
    std::vector<ChecksumAlgorithm> hash;           // "HASH SHA-256;SHA-1*;MD5": the known ones
    std::optional<ChecksumAlgorithm> hashSelected; // the one marked '*' (HASH's current one)
    std::vector<ChecksumAlgorithm> xCommands;      // "XSHA256", ...
};
// `lines`: the reply's lines as the server sent them ("211-Features:", " HASH ...", "211 End").
// Feature names and algorithm names are compared without regard to case.
ChecksumFeatures parseChecksumFeatures(const QStringList& lines);

// How a stored file's checksum is asked for.
struct ChecksumMethod {
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::Sha256;
    bool hashCommand = true; // HASH; false: the algorithm's X command

    friend bool operator==(const ChecksumMethod&, const ChecksumMethod&) = default;
};
// HASH before the X commands; within each SHA-256, SHA-512, SHA-1, MD5. Nothing when the server
// offers none of them.
std::optional<ChecksumMethod> preferredChecksum(const ChecksumFeatures& features);

// The digest, in lower-case hex, from a HASH reply: 213, its last line
// "213 <algorithm> <start>-<end> <hex> <name>" for the whole file (start 0), the name possibly
// holding spaces.
std::optional<QString> parseHashReply(const FtpReply& reply, ChecksumAlgorithm algorithm);
// The digest, in lower-case hex, from an X command's reply: 250 (or 213), its last line
// "250 <hex>", optionally followed by a space and more text.
std::optional<QString> parseXChecksumReply(const FtpReply& reply, ChecksumAlgorithm algorithm);

// The checksum of bytes fed in pieces.
class RunningChecksum {
public:
    explicit RunningChecksum(ChecksumAlgorithm algorithm);
    ~RunningChecksum();
    RunningChecksum(const RunningChecksum&) = delete;
    RunningChecksum& operator=(const RunningChecksum&) = delete;

    ChecksumAlgorithm algorithm() const { return algorithm_; }
    void add(const char* bytes, std::size_t size);
    // The digest in lower-case hex; no more bytes may be added afterwards.
    QString finish();

private:
    struct Context;
    ChecksumAlgorithm algorithm_;
    std::unique_ptr<Context> context_;
};

} // namespace ftp
