// The server text as typed: whatever the text, the parser gives a host and a port in 1..65535
// or nothing; a result written back as "host:port" (brackets around an IPv6 address) parses to
// the same result. (Text with two colons or more and no leading bracket is taken whole as a bare
// IPv6 address, brackets and all; the name lookup refuses such a host, so the round trip is
// asked only of hosts without brackets.)
#include "fuzz/fuzz_check.h"
#include "platform/transport/host_port.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;
    const quint16 defaultPort = static_cast<quint16>(data[0] | (data[1] << 8));
    const QString typed = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const auto parsed = transport::parseHostAndPort(typed, defaultPort == 0 ? 21 : defaultPort);
    if (!parsed)
        return 0;
    check(!parsed->host.isEmpty(), "a host");
    check(parsed->port >= 1, "a port above 0");

    if (parsed->host.contains(u'[') || parsed->host.contains(u']'))
        return 0;
    const QString scheme = parsed->tls ? QStringLiteral("ftpes://") : parsed->sftp ? QStringLiteral("sftp://") : QString();
    const QString written = scheme + (parsed->host.contains(u':')
        ? u'[' + parsed->host + QStringLiteral("]:") + QString::number(parsed->port)
        : parsed->host + u':' + QString::number(parsed->port));
    const auto again = transport::parseHostAndPort(written, 21);
    check(again.has_value() && *again == *parsed, "host:port written back parses the same");
    return 0;
}
