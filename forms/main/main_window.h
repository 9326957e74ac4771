#pragma once
// The main window: the queue and its grid, the log and the progress display, and the send run,
// which works on a thread of its own and reports here through RunView. The handlers are named
// after their control and event (Button1Click, SGDblClick, ...); their bodies call into core/
// for every decision.
#include "core/notice/run_notice.h"
#include "core/queue/upload_queue.h"
#include "core/run/background_run.h"
#include "core/run/server_memory.h"
#include "forms/main/log_list.h"
#include "forms/main/progress_display.h"
#include "platform/ftp/id_ftp.h"
#include "platform/sftp/sftp_transport.h"

#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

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

class TForm1 : public QWidget, private RunView {
    Q_OBJECT
public:
    // The services outlive the window: the start directory, the password protector, the sound,
    // the open dialog, the error box and the folder for description files come from them.
    explicit TForm1(const ProgramServices& services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, by their design names; each widget's object name says its role.
    QLabel* Image1;              // bannerImage: the banner across the top
    QLabel* Label1;              // logCaption: "Лог:" above the log
    QLabel* Label2;              // queueCaption: "Список файлов на отправку:" above the grid
    QLabel* Label3;              // outcomeLabel: the file being sent, then how the run ended
    QLabel* Label4;              // speedLabel: the transfer speed, once a second
    QToolButton* SpeedButton1;   // moveUpButton: moves the selected file up
    QToolButton* Button2;        // addButton: "+", adds files through the open dialog
    QToolButton* Button3;        // removeButton: "-", removes the selected files
    QToolButton* SpeedButton4;   // moveDownButton: moves the selected file down
    QLabel* Label5;              // lastLogLineLabel: the log's last line, at the bottom
    QLabel* Label6;              // fileSizeLabel: the size of the file being sent
    QLabel* Label7;              // sentAmountLabel: how much of it went, with the percentage
    QPushButton* Button11;       // stopButton: "ПРЕРВАТЬ", in the send button's place during a run
    TLogList* ListBox1;          // logList: the log
    QPushButton* Button4;        // settingsButton: "НАСТРОЙКИ", the settings dialog
    QPushButton* Button5;        // aboutButton: "О ПРОГРАММЕ", the About box
    QProgressBar* Bar;           // progressBar: the file being sent
    QPushButton* Button1;        // sendButton: "ОТПРАВИТЬ", starts the run
    QCheckBox* CheckBox2;        // retryCheckBox: retry a failed connection
    TStringGrid* SG;             // queueGrid: the queued files and their sizes
    QMenu* PopupMenu2;           // queueMenu: the grid's context menu
    QAction* MenuItem5;          // removeSelectedAction: "Удалить выделенные"
    QAction* MenuItem6;          // removeAllAction: "Удалить все"
    QTimer* T;                   // speedTimer: one tick a second while a file is stored
    // The transports the send runs use: the FTP client, and SFTP for "sftp://" servers.
    TIdFTP FTP;
    SftpTransport SFTP;

    // The upload queue: paths, sent marks, the selected item, folders, descriptions and remote
    // names, kept together per item.
    UploadQueue Queue;

    // What the runs of this program session learn and the next run uses: broken stores to go
    // on with, servers that need passive mode.
    ServerMemory Servers;

    // The size and amount labels, the title's percentage, the bar and the speed.
    ProgressDisplay* Progress = nullptr;

    // The pause between two connection attempts of a run.
    std::chrono::milliseconds RetryPause{1000};

    // True while a send run is under way (from the send button until its end is shown).
    bool RunActive() const { return runActive_; }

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
    void TTimer();
    void LogStatus(const QString& text);
    bool FindUndescribed();

    // Adds files as a drop of these local paths would.
    void DropFiles(const QStringList& paths);
    // Shows the window in front of the others (restored when minimised), with its open modal
    // dialog above it: a second start's files or a click on the run's notification lead here.
    void BringToFront();

    // A run longer than this that ends while the window is not the active one is told through a
    // desktop notification.
    std::chrono::milliseconds NoticeAfter = run_notice::kLongRun;

    // The run's events as the window shows them (for tests that play a run's part).
    RunView& RunEvents() { return *this; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createControls();
    void wireHandlers();
    void setLabel(QLabel* label, const QString& text);
    // The settings of a run, from the settings dialog's fields and the retry check box.
    SendRun::Settings settingsForRun();
    void lockControls();
    void restoreControls();

    // RunView: the send run's events, on the window's thread.
    void stopButtonShown(bool shown) override;
    void outcomeShown(const QString& text) override;
    void statusReported(const StatusReport& report) override;
    void lineLogged(const QString& line) override;
    void itemStoreBegun() override;
    void itemStoreEnded() override;
    void storeResumesAt(qint64 offset) override;
    void transferBegun(qint64 size) override;
    void transferProgress(qint64 position) override;
    int askUser(const RunQuestion& question) override;
    void runEnded(const RunTally& tally, std::exception_ptr failure) override;

    void applyMoveButtonRule();
    void removeSelectedRows();

    const ProgramServices& services_;
    bool firstShow_ = true;
    std::unique_ptr<BackgroundRun> run_;
    bool runActive_ = false;
    // Set by the stop button or a close while the warning about undescribed files is open: the
    // run then ends before it connects.
    bool stopBeforeStart_ = false;
    bool closeAfterRun_ = false;
    // How long the run under way has taken.
    QElapsedTimer runClock_;
};

extern TForm1* Form1;
