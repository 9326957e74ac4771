#pragma once
// What the two ways of opening a store's data connection (ActiveOpener, PassiveOpener) are
// handed and what they come back with. An opener sends the store command at the moment its mode
// needs it, reads the command's answer and leaves the data connection (DataConnection) connected
// to the server once the server said go ahead; what the bytes then travel through (plain or TLS)
// is the stream's business, and the resume and the final reply are the store's.
#include "platform/ftp/ftp_reply.h"
#include "platform/ftp/ftp_reply_codes.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ftp {

// How long the client waits for a reply that may not come: the second reply after a lone 426 or
// 450, the answers still owed when a data connection does not come, the answer to a store whose
// passive connection failed.
inline constexpr std::chrono::milliseconds kSettleWait{2000};

// The go-ahead of a store command: the data connection is (or is about to be) open.
inline bool isGoAhead(const FtpReply& reply)
{
    return reply.isOneOf({ftp_reply::DataConnectionAlreadyOpen, ftp_reply::FileStatusOk});
}

// How a server that did not read an early STOR as sent answers it: a garbled line (500), or a
// STOR taken before the PORT or the data connection it needs (503; 425 in passive mode, where
// some servers want the connection before the command).
inline bool earlyStoreNotTaken(const FtpReply& reply, bool passive)
{
    return reply.isOneOf({ftp_reply::SyntaxError, ftp_reply::BadSequence})
        || (passive && reply.code == ftp_reply::CannotOpenDataConnection);
}

// The command that starts a store, as an opener sends it.
struct StoreCommand {
    // The command line when it may go out before the answer it would otherwise wait for (a
    // plain STOR); none for a store that waits for each answer (a resumed store, STOU).
    std::optional<QString> early;
    // Sends what has to be answered before the store command (REST, or SIZE before APPE) and
    // gives the store command's line. Called only when the command was not sent early.
    std::function<QString()> prepare;
};

// Per connection: whether its server still takes commands sent before their turn. Shared by both
// openers: a server that showed it does not take them in one mode is sent nothing early in the
// other either.
struct EarlyCommands {
    bool taken = true;
};

// What opening came to.
struct DataOpening {
    enum class Result {
        Ready,     // the data connection is connected and `answer` is the go-ahead
        Refused,   // `answer` refuses the store; the data connection is closed
        FallBack,  // active mode did not work for this store: passive mode instead
        NotTaken,  // the early command was not taken: the same store again, one step at a time
    };
    Result result;
    // The store command's answer, when it came.
    std::optional<FtpReply> answer;
};

} // namespace ftp
