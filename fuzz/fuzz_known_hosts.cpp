// known_hosts as another program wrote it, any bytes at all. The first byte picks the host and
// the port looked up (low bit: port 22 or 2222; the next two bits: one of four hosts); the rest
// is the file. Every key found has the type its blob names; a file written with CR LF reads the
// same as with LF; lines are read each alone, so the file cut in two at a line end gives the keys
// of both halves in order; the host-key algorithms offered are the usual seven in some
// order; a revoked key is refused whatever else lists it.
#include "fuzz/fuzz_check.h"
#include "platform/sftp/host_key_check.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

const std::array<QString, 4> kHosts = {QStringLiteral("h"), QStringLiteral("files.example.org"),
                                       QStringLiteral("::1"), QStringLiteral("192.0.2.7")};

QByteArray withCrLf(QByteArray text)
{
    return text.replace('\n', "\r\n");
}

bool sameKeys(const sftp::KnownKeys& a, const sftp::KnownKeys& b)
{
    return a.keys == b.keys && a.revoked == b.revoked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return -1;
    const quint16 port = (data[0] & 1) != 0 ? 2222 : 22;
    const QString& host = kHosts[(data[0] >> 1) & 3];
    const QByteArray text(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const sftp::KnownKeys known = sftp::knownKeysIn(text, host, port);
    for (const QList<QByteArray>* list : {&known.keys, &known.revoked}) {
        for (const QByteArray& blob : *list)
            check(!sftp::keyTypeOf(blob).isEmpty(), "every key found names its type");
    }
    check(sameKeys(sftp::knownKeysIn(withCrLf(text), host, port), known), "CR LF line ends read as LF ones");

    const qsizetype cut = text.indexOf('\n', text.size() / 2);
    if (cut >= 0) {
        const sftp::KnownKeys first = sftp::knownKeysIn(text.left(cut), host, port);
        const sftp::KnownKeys second = sftp::knownKeysIn(text.mid(cut + 1), host, port);
        check(known.keys == first.keys + second.keys && known.revoked == first.revoked + second.revoked,
              "each line is read alone");
    }

    QList<QByteArray> algorithms = sftp::hostKeyAlgorithms(known).split(',');
    std::sort(algorithms.begin(), algorithms.end());
    check(algorithms == QList<QByteArray>{"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                          "rsa-sha2-256", "rsa-sha2-512", "ssh-ed25519", "ssh-rsa"},
          "the usual seven host-key algorithms, each once");

    for (const QByteArray& blob : known.revoked)
        check(sftp::judgeHostKey(known, std::nullopt, blob) == sftp::HostKeyVerdict::Revoked, "a revoked key is refused");
    for (const QByteArray& blob : known.keys) {
        if (!known.revoked.contains(blob))
            check(sftp::judgeHostKey(known, std::nullopt, blob) == sftp::HostKeyVerdict::Known, "a listed key goes on");
    }
    return 0;
}
