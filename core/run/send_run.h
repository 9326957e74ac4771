#pragma once
// The send run: from the press of the send button (after the warning about undescribed files) to
// the saved log. It connects and logs in, changes into the folder, stores every queued file that
// is due, marks what arrived, sends each described file's description, retries a failed
// connection when asked to, translates the transport's statuses into the log and saves it.
//
// With several connections ("connections" above 1, and transports for them) the first
// connection goes as a single one does; while more than one file waits, further connections
// log in beside it, each taking the next waiting file in the queue's order and its description
// right after it. The log keeps each file's lines together, in the order the files end; a
// further connection writes lines of its own only when something goes wrong with it. A server
// that refuses a further connection keeps the run going on those it took, and is not offered
// more for the rest of the program's session.
//
// run() blocks and belongs on a worker thread (further connections run on threads of their own);
// requestStop() may come from any thread at any time. The run reports through its view only and
// reads the queue through its requests, so it shares no state with the window.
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
#include <memory>
#include <thread>
#include <vector>

class SendRun {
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

    // One transport per connection the run may open, the first for the first connection; the run
    // opens at most connection.connections of them. Each is used by this run alone while it runs.
    SendRun(std::vector<UploadTransport*> transports, RunQueue& queue, RunView& view, ServerMemory& servers,
            Settings settings);
    SendRun(UploadTransport& transport, RunQueue& queue, RunView& view, ServerMemory& servers, Settings settings)
        : SendRun(std::vector<UploadTransport*>{&transport}, queue, view, servers, std::move(settings))
    {
    }
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;
    ~SendRun();

    // The whole run, ending with the view's runEnded().
    void run();

    // The stop button or a close of the window: a data transfer under way is aborted, any other
    // wait ends within the transport's grace, a pause between attempts at once; the run then
    // ends at its next item boundary. A stop before run() ends it before it connects.
    void requestStop();

    // The plain line logged once when a server refuses one more connection.
    static QString connectionRefusedLine(const QString& reason);

private:
    // One connection of the run and what the run keeps of it. Its transport reports to it.
    struct Connection : TransportObserver {
        Connection(SendRun& run, UploadTransport& transport, int number) : run(run), transport(transport), number(number) {}
        void status(TIdStatus kind, const QString& text) override { run.status(*this, kind, text); }
        void transferBegun(qint64 size) override { run.transferBegun(*this, size); }
        void transferProgress(qint64 position) override { run.transferProgress(*this, position); }
        TrustAnswer trustUnknownServer(const UnknownServer& server) override { return run.trustUnknownServer(server); }

        SendRun& run;
        UploadTransport& transport;
        // 0: the first connection, whose connect, log-in and goodbye the log shows.
        const int number;
        QString lastStatus;
        // Between the start and the end of a put() of this run (an item or a description).
        bool storing = false;
        // With several connections: the file under way's lines wait here and go to the log
        // together once it has ended (a status text, or a line of the run's own).
        bool holding = false;
        struct HeldLine {
            bool status;
            QString text;
        };
        std::vector<HeldLine> held;
        // Its share of the run's progress while a queued file is stored: the bytes this store
        // sends, and how many of them it has sent.
        qint64 resumesAt = 0;
        qint64 toSend = 0;
        qint64 sent = 0;
        // Between the begin and the end of a queued file's store (its description not counted).
        bool measured = false;
    };

    std::vector<std::unique_ptr<Connection>> connectionsFor(const std::vector<UploadTransport*>& transports);

    // TransportObserver's calls, from each connection on its own thread.
    void status(Connection& connection, TIdStatus kind, const QString& text);
    void transferBegun(Connection& connection, qint64 size);
    void transferProgress(Connection& connection, qint64 position);
    TrustAnswer trustUnknownServer(const UnknownServer& server);

    void runConnectionAndItems();
    // Raises the transport's failure.
    void connectionAttempt(Connection& connection);
    // The first connection's attempt: its failure logged, the run's failed (and refused) mark set.
    void firstConnectionAttempt();
    // Between connection attempts; false when a stop ended it.
    bool pauseBeforeRetry();
    // True when the item's file arrived. `item` as the queue held it when its turn came.
    bool storeItem(Connection& connection, int index, const QueueItem& item);
    // `storedName`: the name the server chose for a file stored without a remote name, where it
    // told it; the description then goes beside it instead of to ".txt".
    void sendDescription(Connection& connection, const QueueItem& item, const QString& storedName);
    void put(Connection& connection, const QString& localPath, const QString& remoteName, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);
    // After a resumed store: "SIZE"; false (and the reason logged) unless the server's copy has
    // the local file's size.
    bool resumedCopyIsWhole(Connection& connection, const QString& remoteName, qint64 localSize);
    // After a whole store the server confirmed, with checks on: the server's checksum of its
    // copy where it can tell one, otherwise its size; false (and the difference logged) when
    // they differ from the bytes sent. A copy the server cannot tell anything about counts as
    // matching.
    bool storedCopyMatches(Connection& connection, const QString& remoteName);
    bool sizeMatches(Connection& connection, const QString& remoteName, qint64 localSize);
    void checkBySizeFromNowOn();
    // A failure of an operation after the log-in: the server's identity refused ends the run.
    void endIfServerRefused(const TransportError& error);
    StoreTarget targetOf(const QString& remoteName, const QString& localPath) const;
    // A status text or failure message, translated into the log.
    void logStatus(Connection& connection, const QString& text);
    StatusReport logged(const QString& text, bool transferStep);
    void logLine(Connection& connection, const QString& line);
    void endRun();
    bool stopped() const { return stopRequested_; }

    // Several connections.
    int connectionsWanted() const;
    void runOnSeveralConnections();
    // A connection's share of the queue: the next waiting file, in the queue's order, until none
    // is left, a stop or a refused server; one more connection is opened while another file waits.
    void takeItems(Connection& connection);
    // The next queued file due to be stored, from `next_` on; false when none is left.
    bool nextDueItem(int* index, QueueItem* item);
    void openFurtherConnection();
    void furtherConnection(Connection& connection);
    void waitForFurtherConnections();
    bool storeHeldItem(Connection& connection, int index, const QueueItem& item);
    void showHeldLines(Connection& connection);
    void progressChanged();
    bool several() const { return several_; }

    std::vector<std::unique_ptr<Connection>> connections_;
    Connection& first_;
    RunQueue& queue_;
    RunView& view_;
    ServerMemory& servers_;
    const Settings settings_;

    QStringList log_;
    std::atomic<bool> sessionFailed_{false};
    // The user refused to trust the server, or it showed another key than the trusted one: no
    // further attempt, retry or not.
    std::atomic<bool> serverRefused_{false};
    // Whether each queued file the run tried arrived, by its queue position; a later attempt
    // (a retry) replaces an earlier one.
    QMap<int, bool> outcomes_;
    // Servers trusted by the user for this run only (server as connected -> fingerprint).
    QMap<QString, QString> trustedThisRun_;

    // Several connections: set once the first has logged in and more than one may be used. The
    // view, the log, the outcomes, the queue's position and the trust answers are then shared by
    // the connections' threads, under `shared_`.
    bool several_ = false;
    std::recursive_mutex shared_;
    std::mutex trustMutex_;
    int next_ = 0;
    int queueCount_ = 0;
    int opened_ = 1;
    // Further connections the server refused.
    int refused_ = 0;
    // What a further connection met that the run does not handle itself: reported at the end.
    std::exception_ptr furtherFailure_;
    int allowed_ = 1;
    bool refusalLogged_ = false;
    std::vector<std::thread> further_;
    // The stores under way's progress, summed: what they send and have sent since the first of
    // them began (a store that ended keeps its share until none is under way).
    int storesUnderWay_ = 0;
    qint64 sumToSend_ = 0;
    qint64 sumSent_ = 0;
    qint64 shownToSend_ = -1;

    std::atomic<bool> stopRequested_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseEnded_;
};
