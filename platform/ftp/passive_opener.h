#pragma once
// Passive mode: the server names a port ("PASV", 227, over IPv4; "EPSV", 229, over IPv6) and the
// client connects to it, always at the address of the server's end of the control connection: a
// 227 address may be private (a server behind NAT) or name a third host.
//
// Fewer round trips: a store command that may go early leaves right after the 227/229, before
// the data connection is made, as RFC 959 lets a passive server wait for it. A server that did
// not take it (500 or 503; 425, from a server that wants the connection first) is sent nothing
// early any more, and the store goes again one step at a time.
#include "platform/ftp/client_options.h"
#include "platform/ftp/data_opening.h"

#include <asio/ip/address.hpp>

class DataConnection;
class FtpDialogue;
class FtpSession;
class StopState;
class TransportObserver;

class PassiveOpener {
public:
    PassiveOpener(const ftp::ClientOptions& options, TransportObserver& observer, FtpDialogue& dialogue,
                  FtpSession& session, DataConnection& data, StopState& stops, ftp::EarlyCommands& early)
        : options_(options), observer_(observer), dialogue_(dialogue), session_(session), data_(data), stops_(stops),
          early_(early)
    {
    }

    ftp::DataOpening open(const ftp::StoreCommand& store);

private:
    struct PassivePort {
        asio::ip::address address;
        quint16 port = 0;
    };
    PassivePort enterPassive();
    ftp::DataOpening openEarly(const QString& storeLine);

    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    FtpDialogue& dialogue_;
    FtpSession& session_;
    DataConnection& data_;
    StopState& stops_;
    ftp::EarlyCommands& early_;
};
