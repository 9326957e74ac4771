#pragma once
// The main window: the queue and its grid, the send run, the log and the progress display.
// The handlers are named after their control and event (Button1Click, SGDblClick, ...); their
// bodies call into core/ for every decision and into the FTP client for the wire.
#include "core/queue/upload_queue.h"
#include "forms/main/log_list.h"
#include "forms/main/send_run.h"
#include "platform/ftp/id_ftp.h"

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class TStringGrid;
struct ProgramServices;

extern const QString kMainWindowTitle;   // "Tervask Uploader (by Dusker) v 1.2"

class TForm1 : public QWidget, private SendRunView {
    Q_OBJECT
public:
    // The services outlive the window: the start directory, the password protector, the sound,
    // the open dialog, the error box and the folder for description files come from them.
    explicit TForm1(const ProgramServices& services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, by their design names.
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QToolButton* SpeedButton1;
    QToolButton* Button2;
    QToolButton* Button3;
    QToolButton* SpeedButton4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QPushButton* Button11;
    TLogList* ListBox1;
    QPushButton* Button4;
    QPushButton* Button5;
    QProgressBar* Bar;
    QPushButton* Button1;
    QCheckBox* CheckBox2;
    TStringGrid* SG;
    QMenu* PopupMenu2;
    QAction* MenuItem5;
    QAction* MenuItem6;
    QTimer* T;
    TIdFTP FTP;

    // The upload queue: paths, sent marks, the selected item, folders, descriptions and remote
    // names, kept together per item.
    UploadQueue Queue;

    // The send run: its state, the connection, the items, the description files.
    SendRun Run;

    // Progress position at the previous speed-timer tick.
    qint64 PrevPosition = 0;

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void Button1Click();
    void Button11Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void MenuItem5Click();
    void N3Click();
    void SpeedButton1Click();
    void SpeedButton4Click();
    void SGClick();
    void SGDblClick();
    void RefreshGrid();
    void FTPStatus(TIdFTP* sender, TIdStatus status, const QString& text);
    void FTPWorkBegin(TIdFTP* sender, TWorkMode mode, qint64 workCountMax);
    void FTPWork(TIdFTP* sender, TWorkMode mode, qint64 workCount);
    void TTimer();
    void LogStatus(const QString& text);
    void SendDescription(int index);
    bool FindUndescribed();

    // The progress bar's range and position as 64-bit counts; the widget shows them scaled
    // when a count exceeds its int range.
    qint64 BarPosition() const { return barPosition_; }
    qint64 BarMax() const { return barMax_; }
    void setBarMax(qint64 maximum);
    void setBarPosition(qint64 position);

    // The progress display as it stands after the latest callback. The callbacks update it in
    // memory every time; the size and amount labels, the title and the bar show it at most
    // once per frame (a person sees no more, and on a fast link handing every 32 KiB step to
    // the display cost more than sending the file). The last state always reaches the screen.
    struct ProgressTexts {
        QString sizeLabel;    // Label6
        QString amountLabel;  // Label7
        QString title;        // the window title
    };
    const ProgressTexts& Progress() const { return progress_; }
    // Hands what waits for the next frame to the widgets and the title at once.
    void presentProgress();

    // Adds files as a drop of these local paths would.
    void DropFiles(const QStringList& paths);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createControls();
    void wireHandlers();
    void setLabel(QLabel* label, const QString& text);
    void pumpMessages();
    // The settings of a run, from the settings dialog's fields and the retry check box.
    SendRun::Settings settingsForRun();

    // What the send run shows and asks (SendRunView).
    void lockControls() override;
    bool confirmUndescribed() override;
    void showStopButton(bool shown) override;
    void showOutcome(const QString& text) override;
    void logStatus(const QString& text) override;
    void appendLogLine(const QString& line) override;
    void saveLog() override;
    void storeStarting() override;
    void storeEnded() override;
    void storeResumesAt(qint64 offset) override;
    void speedDisplayIdle() override;
    void restoreControls() override;
    void closeWindow() override;

    void applyMoveButtonRule();
    void requestFrame();
    void removeSelectedRows();

    const ProgramServices& services_;
    bool firstShow_ = true;
    qint64 storeStartsAt_ = 0;   // where the running store of a queued file goes on (0: whole)
    qint64 barPosition_ = 0;
    qint64 barMax_ = 100;
    int barScale_ = 1;
    // Bytes written by the store under way, counted from 0 when the store starts: what the
    // speed timer measures (the bar keeps the previous transfer's position until the data flows).
    qint64 storeBytes_ = 0;
    // Frame pacing: the window is presented (paced texts handed over, then painted) at most once
    // per frame; frameTimer_ holds a frame asked for too early until the frame's time has come.
    static constexpr int kFrameMillis = 16;
    ProgressTexts progress_;
    QElapsedTimer lastFrame_;
    QTimer* frameTimer_ = nullptr;
    bool framePosted_ = false;
    bool presentingTitle_ = false;
    bool presenting_ = false;
};

extern TForm1* Form1;
