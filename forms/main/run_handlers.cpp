// The main window's side of the send run: the send and stop buttons, the warning about
// undescribed files, and what the run shows in the window (SendRunView).
#include "forms/main/main_window.h"

#include "core/check/find_undescribed.h"
#include "core/log/status_log.h"
#include "forms/common/modal_form.h"
#include "forms/common/program_services.h"
#include "forms/common/sound.h"
#include "forms/danger/danger_dialog.h"
#include "forms/settings/settings_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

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
    if (Run.begin())
        Run.send(settingsForRun());
}

void TForm1::Button11Click()
{
    Run.stop();
    setBarPosition(0);
    T->stop();
}

void TForm1::SendDescription(int index)
{
    Run.SendDescription(index);
}

SendRun::Settings TForm1::settingsForRun()
{
    SendRun::Settings settings{Form2->fields(), CheckBox2->isChecked()};
    if (settings.connection.guest) {
        // A guest run leaves its log-in texts in the settings dialog's fields.
        Form2->Edit1->setText(QStringLiteral("Anonymous"));
        Form2->Edit2->setText(QStringLiteral("Guestpass"));
        settings.connection.name = Form2->Edit1->text();
        settings.connection.password = Form2->Edit2->text();
    }
    return settings;
}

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

bool TForm1::confirmUndescribed()
{
    return !(FindUndescribed() && Danger->exec() == mrNo);
}

void TForm1::showStopButton(bool shown)
{
    Button1->setVisible(!shown);
    Button11->setVisible(shown);
}

void TForm1::showOutcome(const QString& text)
{
    setLabel(Label3, text);
}

void TForm1::logStatus(const QString& text)
{
    LogStatus(text);
}

void TForm1::saveLog()
{
    QStringList lines;
    lines.reserve(ListBox1->count());
    for (int i = 0; i < ListBox1->count(); ++i)
        lines << ListBox1->item(i)->text();
    status_log::saveLogFile(services_.StartDir + QDir::separator() + QStringLiteral("log.txt"), lines);
}

void TForm1::storeStarting()
{
    PrevPosition = 0;
    T->start();
}

void TForm1::storeResumesAt(qint64 offset)
{
    storeStartsAt_ = offset;
    PrevPosition = 0;
}

void TForm1::storeEnded()
{
    storeStartsAt_ = 0;
    T->stop();
    PrevPosition = 0;
    setLabel(Label4, QString());
}

void TForm1::speedDisplayIdle()
{
    T->stop();
    PrevPosition = 0;
    setLabel(Label4, QStringLiteral("Скорость передачи"));
}

void TForm1::restoreControls()
{
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    Button4->setEnabled(true);
    Button5->setEnabled(true);
    CheckBox2->setEnabled(true);
    setLabel(Label6, QStringLiteral("Размер файла:"));
    setLabel(Label7, QStringLiteral("Передано:"));
    setWindowTitle(kMainWindowTitle);
    services_.playMessageSound(forms::MB_ICONINFORMATION_SOUND);
}

void TForm1::closeWindow()
{
    QTimer::singleShot(0, this, [this] { close(); });
}
