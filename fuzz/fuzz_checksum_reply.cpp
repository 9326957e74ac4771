// The replies that carry a stored file's checksum, and the FEAT reply that says which the server
// tells. The first byte picks the algorithm (its low two bits) and the command (bit 2: HASH or
// the X command); the rest are the reply's lines as a server sends them, assembled by the reply
// reader. An accepted digest is lower-case hex of exactly the algorithm's length and stands in
// the reply's last line (in any case); the canonical reply written back parses to the same. A
// FEAT reply's chosen method is one that the reply lists.
#include "fuzz/fuzz_check.h"
#include "platform/ftp/file_checksum.h"
#include "platform/ftp/ftp_reply.h"

#include <algorithm>
#include <cstdint>

using namespace ftp;

namespace {

bool isLowerHex(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

bool lists(const std::vector<ChecksumAlgorithm>& offered, ChecksumAlgorithm algorithm)
{
    return std::find(offered.begin(), offered.end(), algorithm) != offered.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16 * 1024)
        return -1;
    const auto algorithm = static_cast<ChecksumAlgorithm>(data[0] & 3);
    const bool hash = (data[0] & 4) != 0;

    FtpReplyReader reader;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    for (const QByteArray& line : bytes.split('\n')) {
        const FtpReplyReader::Step step = reader.add(line.endsWith('\r') ? line.chopped(1) : line);
        if (step == FtpReplyReader::Step::Invalid)
            return 0;
        if (step != FtpReplyReader::Step::Complete)
            continue;
        const FtpReply reply = reader.take();

        const std::optional<QString> digest = hash ? parseHashReply(reply, algorithm) : parseXChecksumReply(reply, algorithm);
        if (digest) {
            check(digest->size() == checksumHexLength(algorithm), "the digest has the algorithm's length");
            check(isLowerHex(*digest), "the digest is lower-case hex");
            check(reply.lines.constLast().contains(*digest, Qt::CaseInsensitive), "the digest stands in the last line");
            FtpReply canonical;
            canonical.code = hash ? 213 : 250;
            canonical.lines << (hash ? QStringLiteral("213 %1 0-1 %2 name").arg(checksumName(algorithm), *digest)
                                     : QStringLiteral("250 %1").arg(*digest));
            const std::optional<QString> again =
                hash ? parseHashReply(canonical, algorithm) : parseXChecksumReply(canonical, algorithm);
            check(again == digest, "the canonical reply parses the same");
        }

        const ChecksumFeatures features = parseChecksumFeatures(reply.lines);
        check(!features.hashSelected || lists(features.hash, *features.hashSelected), "the selected one is listed");
        if (const std::optional<ChecksumMethod> method = preferredChecksum(features))
            check(lists(method->hashCommand ? features.hash : features.xCommands, method->algorithm),
                  "the chosen method is listed");
        else
            check(features.hash.empty() && features.xCommands.empty(), "a server that lists one gets a method");
    }
    return 0;
}
