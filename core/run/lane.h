#pragma once
// One connection of a send run. A lane owns its transport: its connection attempts (with the retry
// box on, a lost connection is made anew after the pause, until that succeeds or the run ends),
// the file it stores now with the file's resume, check and description, the file's group of log
// lines and its share of the progress. It takes its files from the dispenser and reports through
// what it is handed; it knows nothing of the run or of other lanes. A run on one connection is one
// lane.
#include "core/run/dispenser.h"
#include "core/run/progress_sum.h"
#include "core/run/run_log.h"
#include "core/run/run_settings.h"
#include "core/run/run_signals.h"
#include "core/run/server_memory.h"
#include "core/run/trust_gate.h"
#include "platform/transport/upload_transport.h"

#include <functional>
#include <optional>

class RunQueue;

// What every lane of a run is handed.
struct LaneContext {
    const RunSettings& settings;
    RunQueue& queue;
    ServerMemory& servers;
    Dispenser& dispenser;
    RunLog& log;
    ProgressSum& progress;
    TrustGate& trust;
    RunSignals& ending;
    // The outcome label and the stop button.
    RunView& view;
    // Called when a lane took a file and another one is due: one more lane may help.
    std::function<void()> moreFilesWait;
};

class Lane : private TransportObserver {
public:
    // `number`: 0 for the lane whose connect, log-in and goodbye the log shows (the first one);
    // other lanes log only what belongs to a file, and their failures.
    Lane(int number, UploadTransport& transport, LaneContext& context);
    ~Lane() override;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // One connection attempt: connects, logs in and changes into the folder. Raises the
    // transport's failure, which the caller reports (reportFailure()).
    void connect();
    void reportFailure(const TransportError& error);
    // A lane opened beside others: its first connection, made again as the retry box says. A
    // server's refusal of one more connection is not retried: `limitReason` then holds the
    // server's words and the lane stays closed.
    bool open(QString* limitReason);
    // Takes files and stores them until none is left, the run is over, or the lane's connection
    // is lost and not made again.
    void work();
    void disconnectIfConnected();
    int number() const { return number_; }

    // The line an extra lane logs when its connection fails.
    static QString connectionFailedLine(const QString& reason);

private:
    // TransportObserver, on this lane's thread.
    void status(TIdStatus kind, const QString& text) override;
    void transferBegun(qint64 size) override { context_.progress.transferBegun(number_, size); }
    void transferProgress(qint64 position) override { context_.progress.transferProgress(number_, position); }
    TrustAnswer trustUnknownServer(const UnknownServer& server) override
    {
        return context_.trust.answerFor(number_, server);
    }

    bool showsConnectionSteps() const { return number_ == 0; }
    // With the retry box on: waits and connects again until that succeeds. False when the run
    // is over, the retry box is off or nothing is left to store.
    bool connectAgain();

    // lane_store.cpp: one queued file, its check and its description.
    // `*arrived`: whether the file arrived, set before its description is sent.
    void storeItem(const Dispenser::Ticket& ticket, bool* arrived);
    void sendDescription(const QueueItem& item, const QString& storedName);
    void put(const QString& localPath, const QString& remoteName, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);
    bool resumedCopyIsWhole(const QString& remoteName, qint64 localSize);
    // After a whole store the server confirmed, with checks on: the server's checksum of its
    // copy where it can tell one, otherwise its size; false (and the difference logged) when
    // they differ from the bytes sent. A copy the server cannot tell anything about counts as
    // matching.
    bool storedCopyMatches(const QString& remoteName);
    // `strict`: a server that does not tell the size leaves the copy unconfirmed.
    bool sizeMatches(const QString& remoteName, qint64 localSize, bool strict);
    void checkBySizeFromNowOn();
    // A failure after the log-in: a server whose identity was refused ends the run.
    void endIfServerRefused(const TransportError& error);
    StoreTarget targetOf(const QString& remoteName, const QString& localPath) const;
    void logStatus(const QString& text) { context_.log.status(number_, text, false); }
    void logLine(const QString& line) { context_.log.line(number_, line); }

    const int number_;
    UploadTransport& transport_;
    LaneContext& context_;
    QString lastStatus_;
    // Inside a put() of this lane (a queued file or a description), and inside a file's group.
    bool storing_ = false;
    bool inGroup_ = false;
};
