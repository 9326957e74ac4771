// The status log, the progress display and the speed timer: the three FTP callbacks and the
// timer tick. Each callback ends by pumping the window's messages once, which is what keeps
// the window alive (and the stop button working) during a blocking transfer.
#include "forms/main/main_window.h"

#include "core/log/status_log.h"
#include "core/text/number_texts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <climits>

void TForm1::FTPStatus(TIdFTP*, TIdStatus, const QString& text)
{
    if (Run.noteStatus(text))
        LogStatus(text);
    ListBox1->scrollToBottom();
    pumpMessages();
}

void TForm1::LogStatus(const QString& text)
{
    if (const std::optional<QString> line = logLineFor(text))
        ListBox1->addItem(*line);
    if (ListBox1->count() > 0)
        setLabel(Label5, ListBox1->item(ListBox1->count() - 1)->text());
}

void TForm1::appendLogLine(const QString& line)
{
    // The run's own lines go in untranslated and leave the last-line label alone.
    ListBox1->addItem(line);
}

void TForm1::setBarMax(qint64 maximum)
{
    barMax_ = std::max<qint64>(maximum, 0);
    barScale_ = barMax_ > INT_MAX ? static_cast<int>((barMax_ + INT_MAX - 1) / INT_MAX) : 1;
    // An empty range would make the widget animate; the bar stays still and empty instead.
    Bar->setRange(0, barMax_ == 0 ? 1 : static_cast<int>(barMax_ / barScale_));
    setBarPosition(barPosition_);
}

void TForm1::setBarPosition(qint64 position)
{
    barPosition_ = std::clamp<qint64>(position, 0, barMax_);
    // The widget redraws itself at once on every visible step; in the middle of a transfer it
    // is moved at most once per frame, which is all a person can see. Its ends are never late.
    const bool atAnEnd = barPosition_ == 0 || barPosition_ == barMax_;
    if (!atAnEnd && lastBarMove_.isValid() && lastBarMove_.elapsed() < kFrameMillis) {
        // A transfer that stalls right now still shows where it stands a frame later.
        if (!barMoveDeferred_) {
            barMoveDeferred_ = true;
            QTimer::singleShot(kFrameMillis, this, [this] {
                barMoveDeferred_ = false;
                moveBarWidget();
            });
        }
        return;
    }
    moveBarWidget();
}

void TForm1::moveBarWidget()
{
    lastBarMove_.start();
    Bar->setValue(static_cast<int>(barPosition_ / barScale_));
}

void TForm1::FTPWorkBegin(TIdFTP*, TWorkMode mode, qint64 workCountMax)
{
    if (mode == wmWrite)
        setBarMax(workCountMax);
    // A resumed store starts where the server's copy ends; every other store at 0.
    setBarPosition(storeStartsAt_);
    setLabel(Label6, QStringLiteral("Размер файла %1 мб.").arg(progressSizeText(workCountMax, QLocale())));
    pumpMessages();
}

void TForm1::FTPWork(TIdFTP*, TWorkMode, qint64 workCount)
{
    setBarPosition(workCount);
    const QString amount = amountText(workCount, QLocale());
    const int percent = percentage(BarPosition(), BarMax());
    setLabel(Label7, QStringLiteral("Передано %1 кб. (%2%)").arg(amount).arg(percent));
    setWindowTitle(QStringLiteral("%1 (%2%)").arg(kMainWindowTitle).arg(percent));
    pumpMessages();
}

void TForm1::TTimer()
{
    const qint64 position = BarPosition();
    const qint64 speed = speedKb(position, PrevPosition);
    PrevPosition = position;
    setLabel(Label4, QStringLiteral("Скорость передачи: %1 kb/s.").arg(speed));
    pumpMessages();
}
