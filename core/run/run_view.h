#pragma once
// What a send run shows: ready-to-show events, in the order they happen. The run calls them on
// its worker thread; QueuedRunView hands them to the window's thread in that order.
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// One status of the transport: what the log and the progress display make of it.
struct StatusReport {
    // A step of a store (FTP's ftpTransfer kind): whatever the speed counted belongs to an
    // earlier transfer.
    bool transferStep = false;
    // The status differs from the one before, so it went to the log: the line it became (none
    // for a status the log leaves out) and the log's last line afterwards (none while empty).
    bool logged = false;
    std::optional<QString> line;
    std::optional<QString> lastLine;
};

// Something only the user can decide before the run goes on (whether to trust a server it cannot
// check): what to show and the answers offered, as button captions.
struct RunQuestion {
    QString title;
    QString heading;
    // Shown so that it can be read whole and copied (a fingerprint, a certificate's names).
    QString details;
    QStringList answers;
    // The answer that Escape and the close box give.
    int cancelAnswer = 0;
};

// How a run went, for the notice at its end: queued files that arrived and files that did not,
// each counted once by its last attempt in the run (files skipped as already sent not at all).
struct RunTally {
    int sent = 0;
    int failed = 0;
};

class RunView {
public:
    virtual ~RunView() = default;

    // true: the stop button in place of the send button (a connection attempt begins); false:
    // the send button back (the run is ending).
    virtual void stopButtonShown(bool shown) = 0;
    // The outcome label: a file's name, "Работа выполнена." or "Передача прервана.".
    virtual void outcomeShown(const QString& text) = 0;
    virtual void statusReported(const StatusReport& report) = 0;
    // A line of the run's own, appended to the log as it is.
    virtual void lineLogged(const QString& line) = 0;

    // The store of a queued file begins (the speed is measured from here) and ends.
    virtual void itemStoreBegun() = 0;
    virtual void itemStoreEnded() = 0;
    // The store about to begin goes on from this offset of the file (0: the whole file): the bar
    // starts there and the speed counts only the bytes sent from there.
    virtual void storeResumesAt(qint64 offset) = 0;
    // A store's data begins to flow (the whole file's size), and how far it has come.
    virtual void transferBegun(qint64 size) = 0;
    virtual void transferProgress(qint64 position) = 0;

    // Asks the user and waits for the answer: the index of the chosen answer. The run's only
    // blocking request; the window answers it with a modal dialog.
    virtual int askUser(const RunQuestion& question) = 0;

    // The run is over and its log saved: the window goes back to rest. `failure` is what the
    // run could not handle itself (a description copy or the log that could not be written),
    // for the error box; null otherwise.
    virtual void runEnded(const RunTally& tally, std::exception_ptr failure) = 0;
};
