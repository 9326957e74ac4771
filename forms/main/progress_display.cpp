// The status log, the progress display and the speed timer: the three FTP callbacks and the
// timer tick. Each callback ends by pumping the window's messages once, which is what keeps
// the window alive (and the stop button working) during a blocking transfer. The callbacks
// update the display's counts and texts in memory; the window shows them once per frame.
#include "forms/main/main_window.h"

#include "core/log/status_log.h"
#include "core/text/number_texts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <climits>

void TForm1::FTPStatus(TIdFTP*, TIdStatus status, const QString& text)
{
    // A store begins: nothing of it is sent yet, whatever the bar still shows of the last one.
    if (status == ftpTransfer)
        storeBytes_ = 0;
    if (Run.noteStatus(text))
        LogStatus(text);
    ListBox1->scrollToBottomAtNextFrame();
    pumpMessages();
}

void TForm1::LogStatus(const QString& text)
{
    if (const std::optional<QString> line = status_log::logLineFor(text))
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
    barPosition_ = std::clamp<qint64>(barPosition_, 0, barMax_);
    requestFrame();
}

void TForm1::setBarPosition(qint64 position)
{
    barPosition_ = std::clamp<qint64>(position, 0, barMax_);
    requestFrame();
}

void TForm1::presentProgress()
{
    presenting_ = true;
    setLabel(Label6, progress_.sizeLabel);
    setLabel(Label7, progress_.amountLabel);
    presenting_ = false;
    if (windowTitle() != progress_.title) {
        presentingTitle_ = true;
        setWindowTitle(progress_.title);
        presentingTitle_ = false;
    }
    // An empty range would make the widget animate; the bar stays still and empty instead.
    const int maximum = barMax_ == 0 ? 1 : static_cast<int>(barMax_ / barScale_);
    if (Bar->maximum() != maximum)
        Bar->setRange(0, maximum);
    Bar->setValue(static_cast<int>(barPosition_ / barScale_));
}

void TForm1::FTPWorkBegin(TIdFTP*, TWorkMode mode, qint64 workCountMax)
{
    if (mode == wmWrite)
        setBarMax(workCountMax);
    // A resumed store starts where the server's copy ends; every other store at 0.
    setBarPosition(storeStartsAt_);
    storeBytes_ = 0;
    progress_.sizeLabel = QStringLiteral("Размер файла %1 мб.").arg(texts::progressSizeText(workCountMax, QLocale()));
    requestFrame();
    pumpMessages();
}

void TForm1::FTPWork(TIdFTP*, TWorkMode, qint64 workCount)
{
    setBarPosition(workCount);
    // The speed counts only what this store sends: a resumed store's counts start at its offset.
    storeBytes_ = std::max<qint64>(workCount - storeStartsAt_, 0);
    const QString amount = texts::amountText(workCount, QLocale());
    const int percent = texts::percentage(BarPosition(), BarMax());
    progress_.amountLabel = QStringLiteral("Передано %1 кб. (%2%)").arg(amount).arg(percent);
    progress_.title = QStringLiteral("%1 (%2%)").arg(kMainWindowTitle).arg(percent);
    requestFrame();
    pumpMessages();
}

void TForm1::TTimer()
{
    // The bytes of this store since the last tick: never from the previous transfer's position,
    // so never a stale or negative figure. A count below the last one means a new store has
    // begun since; it is counted from 0.
    const qint64 position = storeBytes_;
    const qint64 speed = texts::speedKb(position, position >= PrevPosition ? PrevPosition : 0);
    PrevPosition = position;
    setLabel(Label4, QStringLiteral("Скорость передачи: %1 kb/s.").arg(speed));
    pumpMessages();
}
