#pragma once
// One FTP session on the control connection: making it (name lookup, connect, greeting, AUTH
// TLS and the certificate check, log-in, PBSZ/PROT, TYPE, SYST, OPTS UTF8), making it again in
// the same folder when a store left the server in an unknown state, the commands outside a
// store (CWD, SIZE), and ending it. The texts and their order are those of id_ftp.h.
#include "platform/ftp/ftp_dialogue.h"
#include "platform/transport/host_port.h"
#include "platform/transport/transfer_status.h"
#include "platform/transport/sliced_io.h"

#include <QString>
#include <asio/ip/tcp.hpp>

#include <optional>
#include <vector>

class TransportObserver;

class FtpSession {
public:
    // The session records in `options` the certificates the user trusts when asked.
    FtpSession(ftp::ClientOptions& options, TransportObserver& observer, SlicedIo& io, FtpDialogue& dialogue);

    // Connect's work on a closed link, after the stop state was cleared and the mode chosen.
    void connect();
    // A fresh connection in the folder of the last successful CWD; `why` is reported first.
    void reconnect(const QString& why);
    // Counts the connections made: what holds for one connection only (the server's features,
    // an option set) is known to belong to the current one.
    unsigned connectionNumber() const { return connections_; }
    void disconnect();
    // `busy`: an operation runs (Connected() asked from a callback): its own reads notice a
    // close, so the connection is not probed.
    bool connected(bool busy);
    void changeDir(const QString& folder);
    // `passiveAhead`: "PASV" goes out with "SIZE" and its 227 is kept for the next store, which
    // then spends no round trip on asking for its data port.
    qint64 size(const QString& remoteName, bool passiveAhead = false);

private:
    void logIn();
    std::vector<asio::ip::tcp::endpoint> resolve(const transport::HostAndPort& target, SlicedIo::Clock::time_point deadline);
    void openControl(const std::vector<asio::ip::tcp::endpoint>& candidates, SlicedIo::Clock::time_point deadline);
    void startTls(const transport::HostAndPort& target, const std::optional<QByteArray>& pinned);

    ftp::ClientOptions& options_;
    TransportObserver& observer_;
    SlicedIo& io_;
    FtpDialogue& dialogue_;
    asio::ip::tcp::resolver resolver_;
    std::optional<QString> folder_;
    unsigned connections_ = 0;
};
