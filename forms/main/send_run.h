#pragma once
// The send run: from the send button to the final beep. It owns the run's state (the stop and
// failure flags, the last status text, whether a run is under way, a close asked for during it)
// and works on the FTP client, the upload queue and a view that shows the log and the progress.
// Everything runs on the window's thread: the client's callbacks and idle hook pump the window's
// messages, which is how the stop button, the speed timer and repainting work while an operation
// blocks. The run reads its flags only at item boundaries.
#include "core/settings/connection_settings.h"

#include "platform/files/files.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QEventLoop;
class TIdFTP;
class UploadQueue;

// What the run shows and asks of its window.
class SendRunView {
public:
    virtual ~SendRunView() = default;

    // Before the run: the move, add and remove buttons, the settings and About buttons and the
    // retry check box are disabled.
    virtual void lockControls() = 0;
    // The warning about undescribed files, when there are any; false when the user cancels.
    virtual bool confirmUndescribed() = 0;
    // true: the stop button in place of the send button; false: the send button back.
    virtual void showStopButton(bool shown) = 0;
    // The outcome label: a file's name, "Работа выполнена." or "Передача прервана.".
    virtual void showOutcome(const QString& text) = 0;

    // A status text or failure message of the client, translated into the log.
    virtual void logStatus(const QString& text) = 0;
    // A line of the run's own, appended as it is.
    virtual void appendLogLine(const QString& line) = 0;
    // Writes the whole log to "log.txt" in the start-up directory; a failure raises.
    virtual void saveLog() = 0;

    // The speed display around each store of a queued file: the timer runs only meanwhile.
    virtual void storeStarting() = 0;
    virtual void storeEnded() = 0;
    // The store about to begin goes on from this offset of the file (a broken store resumed):
    // the bar starts there and the speed counts only the bytes sent from there. Reset by
    // storeEnded().
    virtual void storeResumesAt(qint64 offset) = 0;
    // At the end of the run: timer off, the speed label's idle caption.
    virtual void speedDisplayIdle() = 0;

    // After the run: controls enabled again, size and amount labels and the title reset, the
    // end-of-run sound.
    virtual void restoreControls() = 0;
    // A close asked for during the run, done now that the run has ended.
    virtual void closeWindow() = 0;
};

class SendRun {
public:
    // What one run uses, taken when it starts.
    struct Settings {
        ConnectionSettings connection;   // host, folder, guest, user, password, skip-sent, ...
        bool retry = false;              // retry a failed connection until it succeeds
    };

    // `tempDir`: where the description files' local copies are made.
    SendRun(TIdFTP& ftp, UploadQueue& queue, SendRunView& view, QString tempDir);
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    // The send button. begin() locks the controls and asks about undescribed files: false when
    // the user cancelled there (controls restored, nothing connected, logged or saved), and
    // then no send() follows. send() is the rest of the run, to the final sound. A failure the
    // run does not handle itself (a description copy or the log that cannot be written) is
    // raised after the window is back at rest.
    bool begin();
    void send(const Settings& settings);

    // The stop button. During this run's data transfer it aborts the transfer; otherwise it
    // bounds the client's running wait (a server that answers still completes the step) and
    // ends the pause between connection attempts. The run ends at its next item boundary.
    void stop();
    // Closing the window during a run: stops it; the window closes once the run has ended,
    // whichever way it ends. Outside a run: false, nothing happens.
    bool requestClose();

    bool isRunning() const { return running_; }

    // The client's callbacks report here.
    // A status text: true when it differs from the previous one (only then it is logged).
    bool noteStatus(const QString& text);
    const QString& lastStatus() const { return lastStatus_; }
    // Data transfer of a store: begun with its size, and bytes written so far.
    void transferBegun(qint64 size);
    void transferProgress(qint64 written);

    // After a stored item: its description file, when the item is described.
    void SendDescription(int index);

    // The pause between two connection attempts; the stop button ends it.
    std::chrono::milliseconds RetryPause{1000};

private:
    void runConnectionAndItems();
    void connectionAttempt();
    void pauseBeforeRetry();
    // True when the item's file arrived.
    bool storeItem(int index);
    void put(const QString& localPath, const QString& remoteName, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);
    // Every item's memory of a broken store to this name in the current folder is dropped.
    void forgetBrokenStoresTo(const QString& remoteName);
    // After a resumed store: "SIZE"; false (and the reason logged) unless the server's copy has
    // the local file's size.
    bool resumedCopyIsWhole(const QString& remoteName, qint64 localSize);
    // The connection is gone (closed by the server while the client waited for a reply).
    bool connectionLost();
    void endRun();
    void finish();

    TIdFTP& ftp_;
    UploadQueue& queue_;
    SendRunView& view_;
    QString tempDir_;
    Settings settings_;

    bool running_ = false;
    bool stopRequested_ = false;
    bool sessionFailed_ = false;
    bool closeAfterRun_ = false;
    QString lastStatus_;
    // Between OnWorkBegin and the last byte of a store of this run.
    bool storing_ = false;
    bool transferring_ = false;
    qint64 transferSize_ = 0;
    QEventLoop* retryWait_ = nullptr;
    // Server texts and accounts with which active mode failed during this program session:
    // their connections start in passive mode.
    QSet<QString> passiveServers_;
};
