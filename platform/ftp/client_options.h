#pragma once
// What the FTP client's parts read of its settings: where to log in, how the connection behaves,
// the deadlines of its waits, whom to trust over TLS. TIdFTP owns one and hands it to each part
// by reference, so a value changed between operations (or from OnCommand) holds from then on.
#include "platform/ftp/file_checksum.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ftp {

struct ClientOptions {
    // As typed: "host", "host:port", "[v6addr]:port", a bare IPv6 address (port 21).
    // "ftpes://" before any of these: FTP over TLS (see TIdFTP::Connect); "ftp://": the plain
    // dialogue.
    QString Host;
    QString Username, Password;
    // True: every store of a connection opens its data connection in passive mode from the
    // start. Read by Connect(); the client itself switches to passive after an active failure.
    bool Passive = false;
    // True: "OPTS UTF8 ON" after the log-in; remote names and CWD folders then go out in UTF-8
    // and only CR, LF and NUL make a name unsendable.
    bool Utf8 = false;
    // How long a stop outside a data transfer lets a wait go on before it closes the connection.
    std::chrono::milliseconds InterruptGrace{2000};
    // TLS only: the SHA-256 fingerprint of a certificate the user trusts although it fails the
    // usual checks (self-signed, another name): hex bytes, colons optional, any case.
    QString Fingerprint;
    // TLS only: servers the user trusts although their certificates fail the usual checks, by
    // their trust keys (transport::trustKey(): "host:port", "[v6 address]:port") to a
    // fingerprint like Fingerprint's. A server set to another fingerprint is refused. A
    // certificate the user trusts when asked is added here, so that the client's later
    // connections (a reconnection inside a store) do not ask again.
    QMap<QString, QString> TrustedServers;
    // A value of zero or less counts as 60 s: no wait is unbounded. In active mode the wait for
    // the server's data connection is at most 10 s (then passive mode takes over).
    std::chrono::milliseconds ConnectTimeout{60000}, ReadTimeout{60000}, AcceptTimeout{60000}, WriteTimeout{60000};
    // How long a server may take, after a file's last byte, to show that it has taken the file's
    // end: it closes its end of the data connection or answers. One second more per 10 MB sent
    // (closing a large file can mean writing out what the server's disk has not yet taken), and
    // never more than ReadTimeout; zero or less counts as 10 s. A server that shows nothing in
    // that time has stopped serving the store, which then fails with "Read timed out." at once
    // instead of after the whole read deadline.
    std::chrono::milliseconds DataEndTimeout{10000};
    // Set: every store that sends the whole file from its first byte computes this checksum of
    // the bytes it writes.
    std::optional<ChecksumAlgorithm> ChecksumWhileSending;
    // Called with the verb of each command (never its argument) just before it is sent; a
    // deadline changed here holds from that command's reply on. Tests give one step its own
    // deadline this way.
    std::function<void(const QString& verb)> OnCommand;
};

} // namespace ftp
