// The text of a 227 reply (bytes from a server, read as UTF-8): the parser finds six numbers of
// 0..255 written in ASCII digits and separated by commas, or nothing. An accepted text holds
// those six numbers exactly there (some starting offset has them, leading zeros allowed), the
// port is never 0, and the PORT argument written from the result parses to the same result.
#include "fuzz/fuzz_check.h"
#include "platform/ftp/ftp_command.h"

#include <QRegularExpression>

#include <cstdint>

namespace {

// An independent reading: at offset `at`, six comma-separated runs of 1..3 ASCII digits.
bool holdsNumbersAt(const QString& text, qsizetype at, const ftp::PassiveTarget& target)
{
    static const QRegularExpression six(QStringLiteral(
        "([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3})"));
    const QRegularExpressionMatch match =
        six.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return false;
    const int expected[6] = {target.address[0], target.address[1], target.address[2], target.address[3],
                             target.port >> 8, target.port & 0xFF};
    for (int i = 0; i < 6; ++i) {
        if (match.captured(i + 1).toInt() != expected[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = ftp::parsePasvReply(text);
    if (!parsed)
        return 0;
    check(parsed->port != 0, "a port above 0");

    bool found = false;
    for (qsizetype at = 0; at < text.size() && !found; ++at)
        found = holdsNumbersAt(text, at, *parsed);
    check(found, "the six numbers stand in the text in ASCII digits");

    const auto again = ftp::parsePasvReply(QStringLiteral("Entering Passive Mode (%1).")
                                               .arg(ftp::portArgument(parsed->address, parsed->port)));
    check(again.has_value() && again->address == parsed->address && again->port == parsed->port,
          "the PORT argument written back parses the same");
    return 0;
}
