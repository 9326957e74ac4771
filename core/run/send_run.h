#pragma once
// The send run: from the press of the send button (after the warning about undescribed files) to
// the saved log. It connects and logs in, changes into the folder, stores every queued file that
// is due, marks what arrived, sends each described file's description, retries a failed
// connection when asked to, translates the transport's statuses into the log and saves it.
//
// run() blocks and belongs on a worker thread; requestStop() may come from any thread at any
// time. The run reports through its view only and reads the queue through its requests, so it
// shares no state with the window.
#include "core/run/run_queue.h"
#include "core/run/run_view.h"
#include "core/run/server_memory.h"
#include "core/settings/connection_settings.h"
#include "platform/transport/upload_transport.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class SendRun : private TransportObserver {
public:
    struct Settings {
        // The guest log-in already in place (config::withGuestLogIn).
        ConnectionSettings connection;
        // Retry a failed connection until it succeeds.
        bool retry = false;
        // Where the description files' local copies are made.
        QString tempDir;
        // "setup.ini": its section "trust" holds the servers the user trusts; a server trusted
        // with "Доверять всегда" is added there.
        QString settingsPath;
        // "log.txt", and the log's lines before this run (the run appends its own and saves all).
        QString logPath;
        QStringList logSoFar;
        // The pause between two connection attempts.
        std::chrono::milliseconds retryPause{1000};
    };

    SendRun(UploadTransport& transport, RunQueue& queue, RunView& view, ServerMemory& servers, Settings settings);
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;
    ~SendRun() override;

    // The whole run, ending with the view's runEnded().
    void run();

    // The stop button or a close of the window: a data transfer under way is aborted, any other
    // wait ends within the transport's grace, a pause between attempts at once; the run then
    // ends at its next item boundary. A stop before run() ends it before it connects.
    void requestStop();

private:
    // TransportObserver: on the run's own thread.
    void status(TIdStatus kind, const QString& text) override;
    void transferBegun(qint64 size) override;
    void transferProgress(qint64 position) override;
    TrustAnswer trustUnknownServer(const UnknownServer& server) override;

    void runConnectionAndItems();
    void connectionAttempt();
    // Between connection attempts; false when a stop ended it.
    bool pauseBeforeRetry();
    // True when the item's file arrived. `item` as the queue held it when its turn came.
    bool storeItem(int index, const QueueItem& item);
    // `storedName`: the name the server chose for a file stored without a remote name, where it
    // told it; the description then goes beside it instead of to ".txt".
    void sendDescription(const QueueItem& item, const QString& storedName);
    void put(const QString& localPath, const QString& remoteName, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);
    // After a resumed store: "SIZE"; false (and the reason logged) unless the server's copy has
    // the local file's size.
    bool resumedCopyIsWhole(const QString& remoteName, qint64 localSize);
    // After a whole store the server confirmed, with checks on: the server's checksum of its
    // copy where it can tell one, otherwise its size; false (and the difference logged) when
    // they differ from the bytes sent. A copy the server cannot tell anything about counts as
    // matching.
    bool storedCopyMatches(const QString& remoteName);
    bool sizeMatches(const QString& remoteName, qint64 localSize);
    void checkBySizeFromNowOn();
    // A failure of an operation after the log-in: the server's identity refused ends the run.
    void endIfServerRefused(const TransportError& error);
    StoreTarget targetOf(const QString& remoteName, const QString& localPath) const;
    // A status text or failure message, translated into the log.
    void logStatus(const QString& text);
    StatusReport logged(const QString& text, bool transferStep);
    void logLine(const QString& line);
    void endRun();
    bool stopped() const { return stopRequested_; }

    UploadTransport& transport_;
    RunQueue& queue_;
    RunView& view_;
    ServerMemory& servers_;
    const Settings settings_;

    QStringList log_;
    QString lastStatus_;
    bool sessionFailed_ = false;
    // The user refused to trust the server, or it showed another key than the trusted one: no
    // further attempt, retry or not.
    bool serverRefused_ = false;
    // Whether each queued file the run tried arrived, by its queue position; a later attempt
    // (a retry) replaces an earlier one.
    QMap<int, bool> outcomes_;
    // Servers trusted by the user for this run only (server as connected -> fingerprint).
    QMap<QString, QString> trustedThisRun_;
    // Between the start and the end of a put() of this run (an item or a description).
    bool storing_ = false;

    std::atomic<bool> stopRequested_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseEnded_;
};
