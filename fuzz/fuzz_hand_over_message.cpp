// The offer a later start sends to the running window, any bytes at all as they arrive on the
// socket. An offer announcing more than 64 MiB is refused (std::length_error) and nothing else
// is; an incomplete offer gives nothing and leaves the bytes as they were; a whole one gives
// paths none of which is empty or holds a NUL, takes exactly its own bytes and leaves what
// follows it; the paths it gives, offered again, come back the same and leave nothing behind.
#include "fuzz/fuzz_check.h"
#include "core/start/hand_over_message.h"

#include <QtEndian>

#include <cstdint>
#include <stdexcept>

namespace {

constexpr quint64 kLargestOffer = 64u * 1024u * 1024u;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return -1;
    const QByteArray received(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool hasLength = received.size() >= 4;
    const quint64 length = hasLength ? qFromBigEndian<quint32>(received.constData()) : 0;

    QByteArray bytes = received;
    std::optional<QStringList> files;
    try {
        files = hand_over::takeOffer(bytes);
    } catch (const std::length_error&) {
        check(hasLength && length > kLargestOffer, "only an offer above the limit is refused");
        return 0;
    }
    check(!hasLength || length <= kLargestOffer, "an offer above the limit is refused");
    const bool whole = hasLength && static_cast<quint64>(received.size()) >= 4 + length;
    check(files.has_value() == whole, "paths exactly when the whole offer is there");
    if (!files) {
        check(bytes == received, "an incomplete offer leaves the bytes as they were");
        return 0;
    }
    check(bytes == received.mid(4 + static_cast<qsizetype>(length)), "the offer takes exactly its own bytes");
    for (const QString& path : *files)
        check(!path.isEmpty() && !path.contains(QChar(u'\0')), "no path is empty or holds a NUL");

    QByteArray again = hand_over::encodeOffer(*files);
    check(hand_over::takeOffer(again) == files, "the paths offered again come back the same");
    check(again.isEmpty(), "an offer read whole leaves nothing behind");
    return 0;
}
