// The text of a 229 reply (bytes from a server, read as UTF-8): the parser takes a port of
// 1..65535 from "(<d><d><d><port><d>)" with one printable ASCII delimiter <d> and the port in
// ASCII digits, or nothing. An accepted text holds exactly that (leading zeros allowed), and the
// reply written back with '|' as the delimiter parses to the same port.
#include "fuzz/fuzz_check.h"
#include "platform/ftp/ftp_command.h"

#include <cstdint>

namespace {

// An independent reading: "(", three equal delimiters, 1..5 ASCII digits, the delimiter again,
// ")". A digit delimiter may also stand among the digits, so every length of the run is tried.
bool holdsPortAt(const QString& text, qsizetype at, quint16 port)
{
    if (text.size() - at < 7 || text[at] != u'(')
        return false;
    const char16_t delimiter = text[at + 1].unicode();
    if (delimiter < u'!' || delimiter > u'~' || text[at + 2] != delimiter || text[at + 3] != delimiter)
        return false;
    long value = 0;
    for (qsizetype stop = at + 4; stop < text.size() && stop < at + 9; ++stop) {
        const char16_t c = text[stop].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        if (stop + 2 < text.size() && text[stop + 1] == delimiter && text[stop + 2] == u')' && value == port)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto port = ftp::parseEpsvReply(text);
    if (!port)
        return 0;
    check(*port != 0, "a port above 0");

    bool found = false;
    for (qsizetype at = 0; at < text.size() && !found; ++at)
        found = holdsPortAt(text, at, *port);
    check(found, "the port stands in the text in ASCII digits between its delimiters");

    const auto again = ftp::parseEpsvReply(QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(*port));
    check(again == port, "the reply written back parses the same");
    return 0;
}
