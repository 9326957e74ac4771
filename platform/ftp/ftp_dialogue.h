#pragma once
// The command-and-reply dialogue on the control connection, and the state of the link it runs
// on. A command goes out as one line (Windows-1251, or UTF-8 once the server was told so), a
// reply comes back through the reply reader, and a reply code check raises the family's
// exception.
//
// The link is Open (usable), Lost (closed after the server closed it or a failure: commands
// raise "Disconnected.") or Closed (never opened or disconnected: commands raise "Not
// Connected"). Any failure on the control connection but an abort loses the link, since the
// dialogue can no longer be trusted to be in step; the loss is reported as "Disconnected."
// right away, not at all while a connection is being made (its own failure path reports), or
// after "Transfer complete" while a store runs (the caller reads the last status).
#include "platform/ftp/client_options.h"
#include "platform/ftp/control_connection.h"
#include "platform/ftp/ftp_reply.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>

class DataConnection;
class StopState;
class TransportObserver;

class FtpDialogue {
public:
    enum class LossReport { Now, Silent, AfterTransferComplete };

    FtpDialogue(const ftp::ClientOptions& options, TransportObserver& observer, SlicedIo& io, StopState& stops,
                DataConnection& data);

    ControlConnection& control() { return control_; }

    bool isOpen() const { return link_ == Link::Open; }
    bool isLost() const { return link_ == Link::Lost; }
    void requireLink() const;
    void opened() { link_ = Link::Open; }
    // Closes every connection; the link counts as never opened.
    void closeAll();
    void closed()
    {
        closeAll();
        link_ = Link::Closed;
    }
    void loseLink();

    LossReport lossReport() const { return lossReport_; }
    void setLossReport(LossReport report) { lossReport_ = report; }
    // A loss held back until "Transfer complete": true once, when there was one.
    bool takePendingLoss() { return std::exchange(lossPending_, false); }

    // A fresh log-in: names in Windows-1251 and no reply left over from an earlier store.
    void startAfresh()
    {
        utf8_ = false;
        lateReplyPossible_ = false;
        passiveAhead_.reset();
    }
    void useUtf8() { utf8_ = true; }
    // Refuses a remote name or folder that cannot go on the wire as it is.
    void requireSendableName(const QString& verb, const QString& name) const;
    // A name a reply gave: replies are read as Windows-1251, while after "OPTS UTF8 ON" the
    // server's names are UTF-8.
    QString nameFromReply(const QString& name) const;

    void sendLine(const QString& line);
    // Several command lines sent together; their replies are read afterwards, in order.
    void sendLines(const QStringList& lines);
    FtpReply getReply();
    // The same with a deadline of the caller's (a reply already known to be late ends sooner).
    FtpReply getReplyBy(SlicedIo::Clock::time_point deadline);
    // A reply within `wait`, or nothing when none came in time (the connection stays usable and
    // a reply that has begun to arrive is kept for the next read).
    std::optional<FtpReply> getReplyWithin(std::chrono::milliseconds wait);
    // The same for a reply that may rightly take longer than the read deadline: up to `deadline`.
    std::optional<FtpReply> getReplyUntil(SlicedIo::Clock::time_point deadline);
    static FtpReply expect(FtpReply reply, std::initializer_list<int> accepted);
    FtpReply command(const QString& verb, const std::optional<QString>& argument);
    FtpReply sendCommand(const QString& verb, const std::optional<QString>& argument, std::initializer_list<int> accepted);
    // A lone 426/450 ended a store: its second reply may still come before the next answer.
    void lateReplyMayCome() { lateReplyPossible_ = true; }

    // A 227 asked for ahead of the next store, together with the command before it: the next
    // store's data port, as long as no other command goes out first (sending one forgets it).
    void keepPassiveReplyAhead(const FtpReply& reply) { passiveAhead_ = reply; }
    std::optional<FtpReply> takePassiveReplyAhead() { return std::exchange(passiveAhead_, std::nullopt); }

private:
    enum class Link { Closed, Open, Lost };

    FtpReply readReplyUntil(SlicedIo::Clock::time_point deadline);
    void failed();

    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    StopState& stops_;
    DataConnection& data_;
    ControlConnection control_;
    Link link_ = Link::Closed;
    LossReport lossReport_ = LossReport::Now;
    bool lossPending_ = false;
    bool utf8_ = false;
    bool lateReplyPossible_ = false;
    std::optional<FtpReply> passiveAhead_;
};
