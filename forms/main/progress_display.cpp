#include "forms/main/progress_display.h"

#include "core/text/number_texts.h"
#include "forms/common/placed_widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace {

const QString kSizeCaption = QStringLiteral("Размер файла:");
const QString kAmountCaption = QStringLiteral("Передано:");

} // namespace

ProgressDisplay::ProgressDisplay(const Controls& controls, QString idleTitle)
    : QObject(controls.window), controls_(controls), idleTitle_(std::move(idleTitle)),
      texts_{controls.size->text(), controls.amount->text(), controls.window->windowTitle()},
      frameTimer_(new QTimer(this))
{
    frameTimer_->setSingleShot(true);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, [this] {
        framePosted_ = true;
        QEvent frame(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(controls_.window, &frame);
    });
    controls_.window->installEventFilter(this);
}

void ProgressDisplay::setBarMax(qint64 maximum)
{
    barMax_ = std::max<qint64>(maximum, 0);
    barScale_ = barMax_ > INT_MAX ? static_cast<int>((barMax_ + INT_MAX - 1) / INT_MAX) : 1;
    barPosition_ = std::clamp<qint64>(barPosition_, 0, barMax_);
    requestFrame();
}

void ProgressDisplay::setBarPosition(qint64 position)
{
    barPosition_ = std::clamp<qint64>(position, 0, barMax_);
    requestFrame();
}

void ProgressDisplay::storeStarting()
{
    bytesAtLastTick_ = 0;
    controls_.speedTimer->start();
}

void ProgressDisplay::storeResumesAt(qint64 offset)
{
    storeStartsAt_ = offset;
    bytesAtLastTick_ = 0;
}

void ProgressDisplay::transferStep()
{
    // Nothing of the new store is sent yet, whatever the bar still shows of the last one.
    storeBytes_ = 0;
}

void ProgressDisplay::transferBegun(qint64 size)
{
    setBarMax(size);
    // A resumed store starts where the server's copy ends; every other store at 0.
    setBarPosition(storeStartsAt_);
    storeBytes_ = 0;
    texts_.sizeLabel = QStringLiteral("Размер файла %1 мб.").arg(texts::progressSizeText(size, QLocale()));
    requestFrame();
}

void ProgressDisplay::transferProgress(qint64 position)
{
    setBarPosition(position);
    // The speed counts only what this store sends: a resumed store's counts start at its offset.
    storeBytes_ = std::max<qint64>(position - storeStartsAt_, 0);
    const QString amount = texts::amountText(position, QLocale());
    const int percent = texts::percentage(barPosition_, barMax_);
    texts_.amountLabel = QStringLiteral("Передано %1 кб. (%2%)").arg(amount).arg(percent);
    texts_.title = QStringLiteral("%1 (%2%)").arg(idleTitle_).arg(percent);
    requestFrame();
}

void ProgressDisplay::storeEnded()
{
    storeStartsAt_ = 0;
    controls_.speedTimer->stop();
    bytesAtLastTick_ = 0;
    setSpeedText(QString());
}

void ProgressDisplay::speedTick()
{
    // The bytes of this store since the last tick: never from the previous transfer's position,
    // so never a stale or negative figure. A count below the last one means a new store has
    // begun since; it is counted from 0.
    const qint64 bytes = storeBytes_;
    const qint64 speed = texts::speedKb(bytes, bytes >= bytesAtLastTick_ ? bytesAtLastTick_ : 0);
    bytesAtLastTick_ = bytes;
    setSpeedText(QStringLiteral("Скорость передачи: %1 kb/s.").arg(speed));
}

void ProgressDisplay::stopPressed()
{
    setBarPosition(0);
    controls_.speedTimer->stop();
}

void ProgressDisplay::speedIdle()
{
    controls_.speedTimer->stop();
    bytesAtLastTick_ = 0;
    setSpeedText(QStringLiteral("Скорость передачи"));
}

void ProgressDisplay::showCaptions()
{
    // Set at once, and nothing older waits for a frame to bring back another text or title.
    texts_ = {kSizeCaption, kAmountCaption, idleTitle_};
    forms::growLabelToText(controls_.size, kSizeCaption);
    forms::growLabelToText(controls_.amount, kAmountCaption);
    presentingTitle_ = true;
    controls_.window->setWindowTitle(idleTitle_);
    presentingTitle_ = false;
}

void ProgressDisplay::presentNow()
{
    forms::growLabelToText(controls_.size, texts_.sizeLabel);
    forms::growLabelToText(controls_.amount, texts_.amountLabel);
    if (controls_.window->windowTitle() != texts_.title) {
        presentingTitle_ = true;
        controls_.window->setWindowTitle(texts_.title);
        presentingTitle_ = false;
    }
    // An empty range would make the widget animate; the bar stays still and empty instead.
    QProgressBar* bar = controls_.bar;
    const int maximum = barMax_ == 0 ? 1 : static_cast<int>(barMax_ / barScale_);
    if (bar->maximum() != maximum)
        bar->setRange(0, maximum);
    bar->setValue(static_cast<int>(barPosition_ / barScale_));
}

bool ProgressDisplay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != controls_.window)
        return false;
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // A frame: the paced progress goes to the widgets, then the window is painted, at most
        // once per frame.
        if (lastFrame_.isValid() && lastFrame_.elapsed() < kFrameMillis) {
            if (!frameTimer_->isActive())
                frameTimer_->start(static_cast<int>(kFrameMillis - lastFrame_.elapsed()));
            return true;
        }
        lastFrame_.start();
        frameTimer_->stop();
        framePosted_ = false;
        presentNow();
        break;
    case QEvent::WindowTitleChange:
        // A title set from outside the display is the one to keep.
        if (!presentingTitle_)
            texts_.title = controls_.window->windowTitle();
        break;
    default:
        break;
    }
    return false;
}

void ProgressDisplay::requestFrame()
{
    if (framePosted_ || frameTimer_->isActive())
        return;
    framePosted_ = true;
    QCoreApplication::postEvent(controls_.window, new QEvent(QEvent::UpdateRequest));
}

void ProgressDisplay::setSpeedText(const QString& text)
{
    forms::growLabelToText(controls_.speed, text);
}
