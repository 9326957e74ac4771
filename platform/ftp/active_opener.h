#pragma once
// Active mode: the client listens, announces where (PORT; EPRT over IPv6), and the server
// connects back. The server answers the store command and connects in either order (vsftpd
// connects first, others answer first); pyftpdlib even answers a STOR that came with its PORT
// before the PORT. A server whose connection a firewall swallows does neither until its own
// timeout, which may be long after ours: after a short wait the store goes in passive mode
// instead, and a server that stayed silent through it gets a fresh connection.
//
// Fewer round trips: once this connection's server has accepted a PORT, each later PORT leaves
// together with a store command that may go early. The first store finds out whether active
// mode works at all (a server that refuses PORT from behind NAT may still take a STOR without
// one). A server that shows it did not take the pair (500 or 503 to the STOR, silence, a
// go-ahead after a refused PORT, the STOR answered first) is sent nothing early any more.
#include "platform/ftp/client_options.h"
#include "platform/ftp/data_opening.h"
#include "platform/transport/sliced_io.h"

class DataConnection;
class FtpDialogue;
class FtpSession;
class TransportObserver;

class ActiveOpener {
public:
    ActiveOpener(const ftp::ClientOptions& options, TransportObserver& observer, FtpDialogue& dialogue,
                 FtpSession& session, DataConnection& data, ftp::EarlyCommands& early)
        : options_(options), observer_(observer), dialogue_(dialogue), session_(session), data_(data), early_(early)
    {
    }

    // A new connection: no PORT accepted yet.
    void startConnection() { portAccepted_ = false; }

    ftp::DataOpening open(const ftp::StoreCommand& store);

private:
    // The answers to the announcement (and to a store command that went with it), in the
    // server's order: `announced` is the PORT's, `started` a go-ahead that came first.
    struct Announced {
        std::optional<FtpReply> announced;
        std::optional<FtpReply> started;
    };
    Announced readAnnouncementAnswers(bool sentEarly);
    std::optional<ftp::DataOpening> announcementRefused(const Announced& answers, bool sentEarly);
    ftp::DataOpening noDataConnectionInTime(int unanswered = 1);
    bool settleReplies(int unanswered, bool* wentAhead = nullptr);
    SlicedIo::Clock::time_point connectDeadline() const;

    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    FtpDialogue& dialogue_;
    FtpSession& session_;
    DataConnection& data_;
    ftp::EarlyCommands& early_;
    // Per connection: a PORT/EPRT was accepted, so later ones may go out with their store command.
    bool portAccepted_ = false;
};
