// The main window's side of the send run: the send and stop buttons, the warning about
// undescribed files, and how the run's events show in the window (RunView).
#include "forms/main/main_window.h"

#include "core/check/find_undescribed.h"
#include "core/log/status_log.h"
#include "core/settings/settings_file.h"
#include "forms/common/error_box.h"
#include "forms/common/modal_form.h"
#include "forms/common/program_services.h"
#include "forms/common/sound.h"
#include "forms/danger/danger_dialog.h"
#include "forms/question/question_dialog.h"
#include "forms/settings/settings_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// Fills the warning's list as well as giving the answer, so it has to run before Danger is shown.
// Clearing first drops the names from an earlier check.
bool TForm1::FindUndescribed()
{
    const QStringList undescribed =
        send_check::FindUndescribed(Queue.remoteNames(), Queue.folders(), Queue.descriptions());
    Danger->ListBox1->clear();
    Danger->ListBox1->addItems(undescribed);
    return !undescribed.isEmpty();
}

void TForm1::Button1Click()
{
    if (runActive_)
        return;
    // Set before the warning opens, because its event loop still delivers events: a stop pressed
    // there is then remembered in stopBeforeStart_, and a double click cannot edit the queue.
    runActive_ = true;
    stopBeforeStart_ = false;
    lockControls();
    // Only the cancel button (or Escape) stops here; the close box lets the run go on.
    if (FindUndescribed() && Danger->exec() == mrNo) {
        runActive_ = false;
        restoreControls();
        if (closeAfterRun_) {
            closeAfterRun_ = false;
            // Posted through the event loop, so the window closes after this handler has returned.
            QTimer::singleShot(0, this, [this] { close(); });
        }
        return;
    }
    SendRun::Settings settings = settingsForRun();
    std::vector<UploadTransport*> transports;
    // One transport per connection, numbered from 0: three connections ask for 0, 1 and 2. Only
    // addresses are kept, so the transports must outlive the run. The loop also has to come before
    // the settings are moved into the run below.
    for (int connection = 0; connection < settings.connection.connections; ++connection)
        transports.push_back(&transportFor_(settings.connection.server, connection));
    run_ = std::make_unique<BackgroundRun>(std::move(transports), Queue, RunEvents(), Servers, std::move(settings));
    // The progress callback and the delivery pace are set before start(), so they hold from the
    // run's first event. A new position only asks for a frame; it is taken in when that frame
    // comes.
    run_->events().takeProgressWhenReady([this] { Progress->positionWaiting(); });
    run_->paceDeliveries(std::chrono::milliseconds(ProgressDisplay::kFrameMillis));
    runClock_.start();
    // A close asked for while the warning was open ends the run before it connects.
    if (stopBeforeStart_)
        run_->requestStop();
    run_->start();
}

void TForm1::Button11Click()
{
    // Only asks for the stop. The run object stays and the controls remain locked until runEnded
    // arrives.
    if (run_)
        run_->requestStop();
    else if (runActive_)
        stopBeforeStart_ = true;
    Progress->stopPressed();
}

SendRun::Settings TForm1::settingsForRun()
{
    const ConnectionSettings fields = Form2->fields();
    if (fields.guest) {
        // A guest run leaves its log-in texts in the settings dialog's fields.
        const ConnectionSettings guest = config::withGuestLogIn(fields);
        Form2->Edit1->setText(guest.name);
        Form2->Edit2->setText(guest.password);
    }
    // Copied into plain strings here, because the run works on another thread and must not touch
    // the list widget.
    QStringList log;
    log.reserve(ListBox1->count());
    for (int i = 0; i < ListBox1->count(); ++i)
        log << ListBox1->item(i)->text();
    SendRun::Settings settings;
    // Reads the fields again, after the guest texts have gone into them.
    settings.connection = config::withGuestLogIn(Form2->fields());
    settings.retry = CheckBox2->isChecked();
    settings.tempDir = services_.tempDir;
    // Both paths start from StartDir and not from the current directory, which the open dialog
    // changes to the folder of the chosen files.
    settings.settingsPath = config::settingsFilePath(services_.StartDir);
    settings.logPath = services_.StartDir + QDir::separator() + QStringLiteral("log.txt");
    settings.logSoFar = log;
    settings.retryPause = RetryPause;
    return settings;
}

// The grid itself stays usable; SGClick and SGDblClick each hold back on their own during a run.
void TForm1::lockControls()
{
    SpeedButton1->setEnabled(false);
    SpeedButton4->setEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
    CheckBox2->setEnabled(false);
}

// Serves both a cancelled warning and a finished run. The move buttons stay disabled until a click
// in the grid, where SGClick decides which of them apply.
void TForm1::restoreControls()
{
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    Button4->setEnabled(true);
    Button5->setEnabled(true);
    CheckBox2->setEnabled(true);
    Progress->showCaptions();
    services_.playMessageSound(forms::MB_ICONINFORMATION_SOUND);
}

void TForm1::stopButtonShown(bool shown)
{
    Button1->setVisible(!shown);
    Button11->setVisible(shown);
}

void TForm1::outcomeShown(const QString& text)
{
    setLabel(Label3, text);
}

void TForm1::LogStatus(const QString& text)
{
    // A text may yield no log line; the label is still set from whatever line is last in the list.
    if (const std::optional<QString> line = status_log::logLineFor(text))
        ListBox1->addItem(*line);
    if (ListBox1->count() > 0)
        setLabel(Label5, ListBox1->item(ListBox1->count() - 1)->text());
}

void TForm1::statusReported(const StatusReport& report)
{
    if (report.transferStep)
        Progress->transferStep();
    // The report brings its lines ready-made, and each is optional: the list can grow without the
    // label changing, and the other way round.
    if (report.logged) {
        if (report.line)
            ListBox1->addItem(*report.line);
        if (report.lastLine)
            setLabel(Label5, *report.lastLine);
    }
    ListBox1->scrollToBottomAtNextFrame();
}

void TForm1::lineLogged(const QString& line)
{
    // The run's own lines go in untranslated and leave the last-line label alone.
    ListBox1->addItem(line);
}

void TForm1::itemStoreBegun()
{
    Progress->storeStarting();
}

void TForm1::itemStoreEnded()
{
    Progress->storeEnded();
}

void TForm1::storeResumesAt(qint64 offset)
{
    Progress->storeResumesAt(offset);
}

void TForm1::transferBegun(qint64 size)
{
    Progress->transferBegun(size);
}

void TForm1::transferProgress(qint64 position)
{
    Progress->transferProgress(position);
}

void TForm1::TTimer()
{
    Progress->speedTick();
}

int TForm1::askUser(const RunQuestion& question)
{
    TQuestionDialog dialog(services_, question, this);
    return dialog.ask();
}

void TForm1::runEnded(const RunTally& tally, std::exception_ptr failure)
{
    // The run is dropped and the flag cleared before the controls come back, so the send button
    // can start a new run as soon as it is usable.
    run_.reset();
    runActive_ = false;
    Progress->speedIdle();
    restoreControls();
    // The clock is invalid when the end is reported without Button1Click having started it, as
    // through RunEvents(); the run then counts as 0 ms long.
    const auto took = std::chrono::milliseconds(runClock_.isValid() ? runClock_.elapsed() : 0);
    runClock_.invalidate();
    if (const auto notice = run_notice::forRunEnd(took, isActiveWindow(), tally.sent, tally.failed, NoticeAfter))
        services_.notifyDesktop(notice->title, notice->body, [this] { BringToFront(); });
    // A close asked for during the run is done on every way out of it, a failed one included.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
    // Comes last, so the controls are restored and the notification is sent before the error is
    // shown. Rethrowing inside guarded keeps the exception from leaving this handler.
    if (failure)
        forms::guarded(services_, [failure] { std::rethrow_exception(failure); });
}
