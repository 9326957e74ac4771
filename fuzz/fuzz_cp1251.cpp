// The Windows-1251 codec: every byte string survives decode and encode unchanged; every text
// made only of characters the code page has survives encode and decode; encode gives one byte
// per character (a surrogate pair is one character).
#include "fuzz/fuzz_check.h"
#include "platform/text/cp1251.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

qsizetype characters(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString decoded = cp1251::decode(bytes);
    check(decoded.size() == bytes.size(), "one character per byte");
    check(cp1251::canEncode(decoded), "decoded text encodes");
    check(cp1251::encode(decoded) == bytes, "bytes round trip");

    // The same input read as UTF-16 code units: any text, lone surrogates included.
    const QString text(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    const QByteArray encoded = cp1251::encode(text);
    check(encoded.size() == characters(text), "one byte per character");
    if (cp1251::canEncode(text))
        check(cp1251::decode(encoded) == text, "encodable text round trip");
    else
        check(encoded.contains('?'), "a character without a byte becomes '?'");
    return 0;
}
