// The "fingerprint=" text of the settings: accepted exactly when, after ASCII blanks at both
// ends and every colon are left out, 64 ASCII hex digits remain (an independent reading decides
// the same both ways); an accepted text gives the 32 bytes those digits spell, and the
// fingerprint written back as the log shows it parses to the same bytes.
#include "fuzz/fuzz_check.h"
#include "platform/ftp/tls_context.h"

#include <cstdint>

namespace {

std::optional<QByteArray> referenceDigits(const QString& text)
{
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin].unicode()))
        ++begin;
    while (end > begin && blank(text[end - 1].unicode()))
        --end;
    QByteArray digits;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u':')
            continue;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
        digits.append(static_cast<char>(c));
    }
    if (digits.size() != 64)
        return std::nullopt;
    return digits.toLower();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QByteArray> parsed = ftp::parseFingerprint(text);
    const std::optional<QByteArray> digits = referenceDigits(text);
    check(parsed.has_value() == digits.has_value(), "accepted exactly when 64 ASCII hex digits remain");
    if (!parsed)
        return 0;
    check(parsed->size() == 32, "32 bytes");
    check(parsed->toHex() == *digits, "the bytes the digits spell");
    check(ftp::parseFingerprint(ftp::formatFingerprint(*parsed)) == parsed, "written back, parses the same");
    return 0;
}
