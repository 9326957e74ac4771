// The send run: from the send button to the final beep. Everything runs on the window's
// thread; the FTP client's callbacks and idle hook pump messages, which is how the stop
// button, the speed timer and repainting work while a transfer blocks. The run reads the
// stop flags only at item boundaries.
#include "forms/main/main_window.h"

#include "core/check/find_undescribed.h"
#include "core/describe/description_file.h"
#include "core/log/status_log.h"
#include "core/resume/broken_store.h"
#include "forms/common/modal_form.h"
#include "forms/common/sound.h"
#include "forms/danger/danger_dialog.h"
#include "forms/settings/settings_dialog.h"
#include "platform/ftp/id_status_texts.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {
const QString kWorkDone = QStringLiteral("Работа выполнена.");
const QString kRunInterrupted = QStringLiteral("Передача прервана.");
} // namespace

bool TForm1::FindUndescribed()
{
    const QStringList undescribed =
        ::FindUndescribed(Queue.remoteNames(), Queue.folders(), Queue.descriptions());
    Danger->ListBox1->clear();
    Danger->ListBox1->addItems(undescribed);
    return !undescribed.isEmpty();
}

void TForm1::Button1Click()
{
    SpeedButton1->setEnabled(false);
    SpeedButton4->setEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
    CheckBox2->setEnabled(false);
    runInProgress_ = true;

    // Only the cancel button (or Escape) stops here; the close box lets the run go on.
    if (FindUndescribed() && Danger->exec() == mrNo) {
        restoreSteps();
        runInProgress_ = false;
        return;
    }

    StopRequested = false;
    std::exception_ptr failure;
    try {
        runConnectionAndItems();
    } catch (...) {
        // A failure the run does not handle itself: the window goes back to idle with the
        // connection closed first, then the error box shows it.
        failure = std::current_exception();
    }
    try {
        endSteps();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    restoreSteps();
    runInProgress_ = false;
    if (failure)
        std::rethrow_exception(failure);
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

bool TForm1::connectionAttempt()
{
    SessionFailed = false;
    if (FTP.Connected())
        FTP.Disconnect();
    if (Form2->CheckBox1->isChecked()) {
        Form2->Edit1->setText(QStringLiteral("Anonymous"));
        Form2->Edit2->setText(QStringLiteral("Guestpass"));
    }
    FTP.Username = Form2->Edit1->text();
    FTP.Password = Form2->Edit2->text();
    FTP.Host = Form2->Edit3->text();
    Button1->hide();
    Button11->show();
    remoteFolder_ = Form2->Edit4->text();
    try {
        FTP.Connect();
        FTP.ChangeDir(remoteFolder_);
    } catch (const EIdException& error) {
        LogStatus(error.Message());
        SessionFailed = true;
    }
    return !SessionFailed;
}

void TForm1::runConnectionAndItems()
{
    for (;;) {
        connectionAttempt();
        const int n = Queue.count();
        if (n == 0) {
            setLabel(Label3, kWorkDone);
            return;
        }
        bool retry = false;
        for (int i = 0; i < n; ++i) {
            if (StopRequested)
                return;
            if (SessionFailed) {
                if (CheckBox2->isChecked()) {
                    retry = true;
                    break;
                }
                return;
            }
            setLabel(Label3, fileNamePart(Queue.item(i).localPath));
            // The client is idle here on every normal path. A connection the server closed
            // while we waited for a final reply would make every further item fail, so such a
            // run goes on as after a failed connection: retried when the retry box is on (the
            // broken item then resumes), ended otherwise.
            if (connectionLost()) {
                SessionFailed = true;
                if (CheckBox2->isChecked()) {
                    retry = true;
                    break;
                }
                return;
            }
            if (Queue.item(i).sent && Form2->CheckBox2->isChecked())
                continue;
            storeItem(i);
        }
        // The last item's store lost the connection: with the retry box on it is tried again.
        if (!retry && !StopRequested && connectionLost() && CheckBox2->isChecked()) {
            SessionFailed = true;
            retry = true;
        }
        if (!retry) {
            setLabel(Label3, kWorkDone);
            return;
        }
    }
}

bool TForm1::connectionLost()
{
    return LastStatus == ftp_status::kDisconnected && !FTP.Connected();
}

void TForm1::storeItem(int index)
{
    const QString path = Queue.item(index).localPath;
    const StoreTarget target{FTP.Host, FTP.Username, remoteFolder_, Queue.item(index).remoteName, path};
    const std::optional<BrokenStore> memory = Queue.item(index).brokenStore;
    const LocalFileStamp stamp = localFileStamp(path);
    PrevPosition = 0;
    T->start();
    bool stored = false;
    bool putCalled = false;
    try {
        // The server is asked only about an item whose earlier store broke; a file never
        // stored before goes exactly as always.
        qint64 restartAt = 0;
        if (shouldAskRemoteSize(memory, target, stamp))
            restartAt = resumeOffset(memory, target, stamp, FTP.Size(target.remoteName));
        // The speed counts only the bytes sent now; the bar starts where the store goes on.
        PrevPosition = restartAt;
        storeStartsAt_ = restartAt;
        putCalled = true;
        FTP.Put(path, target.remoteName, false, restartAt);
        // A server that ends the transfer with 426 or 450 has cut it short: the file did not
        // arrive whole, so it is neither marked nor reported as sent.
        stored = !FTP.LastTransferAborted();
    } catch (const EIdException& error) {
        LogStatus(error.Message());
    } catch (const EFOpenError& error) {
        LogStatus(error.Message());
    }
    storeStartsAt_ = 0;
    Queue.setBrokenStore(index, memoryAfterStore(memory, target, stamp, stored, putCalled ? FTP.LastPosition() : 0));
    T->stop();
    PrevPosition = 0;
    setLabel(Label4, QString());
    if (stored) {
        Queue.setSent(index, true);
        appendLogLine(QStringLiteral("Передача файла %1 завершена успешно!").arg(fileNamePart(path)));
        SendDescription(index);
    } else {
        appendLogLine(QStringLiteral("Не удалось передать файл %1").arg(path));
    }
}

void TForm1::SendDescription(int index)
{
    const QueueItem item = Queue.item(index);
    if (item.folder == kFolderPlaceholder || item.description == kDescriptionPlaceholder)
        return;
    appendLogLine(QStringLiteral("Начата передача файла описания для %1").arg(item.localPath));
    // A copy that cannot be written goes on to the run, which ends and reports it.
    const QString copy = writeDescriptionCopy(descriptionFileBytes(item.folder, item.description));
    try {
        FTP.Put(copy, descriptionRemoteName(item.remoteName), false);
        appendLogLine(QStringLiteral("Передача описания завершена"));
    } catch (...) {
        appendLogLine(QStringLiteral("Не удалось совершить передачу файла."));
    }
    removeDescriptionCopy(copy);
}

void TForm1::endSteps()
{
    if (SessionFailed)
        setLabel(Label3, kRunInterrupted);
    if (FTP.Connected())
        FTP.Disconnect();
    Button1->show();
    Button11->hide();
    T->stop();
    PrevPosition = 0;
    setLabel(Label4, QStringLiteral("Скорость передачи"));
    SessionFailed = false;
    saveLogFile(StartDir + QDir::separator() + QStringLiteral("log.txt"), [this] {
        QStringList lines;
        lines.reserve(ListBox1->count());
        for (int i = 0; i < ListBox1->count(); ++i)
            lines << ListBox1->item(i)->text();
        return lines;
    }());
}

void TForm1::restoreSteps()
{
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    Button4->setEnabled(true);
    Button5->setEnabled(true);
    CheckBox2->setEnabled(true);
    setLabel(Label6, QStringLiteral("Размер файла:"));
    setLabel(Label7, QStringLiteral("Передано:"));
    setWindowTitle(kMainWindowTitle);
    MessageBeep(MB_ICONINFORMATION_SOUND);
}

void TForm1::Button11Click()
{
    SessionFailed = true;
    StopRequested = true;
    if (BarPosition() > 0 && BarPosition() < BarMax())
        FTP.Abort();
    setBarPosition(0);
    T->stop();
}
