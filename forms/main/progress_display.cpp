/*
 * Turns the events of a store into label texts, a title and a bar value, and limits how often the
 * widgets receive them. The bar and transfer calls change the meter and ask for a frame, which is
 * an UpdateRequest posted to the window. The event filter catches that event before the window
 * paints: one that comes too early is held back by the timer, any other takes in the waiting
 * progress and presents the meter's latest state. The speed label bypasses this pacing and is
 * written at once.
 */
#include "forms/main/progress_display.h"

#include "forms/common/placed_widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

// The meter starts from the captions and title the widgets have now, so they must carry their
// design texts before this is constructed. The window becomes the parent and so deletes the
// display.
ProgressDisplay::ProgressDisplay(const Controls& controls, QString idleTitle)
    : QObject(controls.window), controls_(controls),
      meter_(std::move(idleTitle), {controls.size->text(), controls.amount->text(), controls.window->windowTitle()}),
      frameTimer_(new QTimer(this))
{
    frameTimer_->setSingleShot(true);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, [this] {
        // Marked as posted first, so a position taken in during this frame does not ask for
        // another one.
        framePosted_ = true;
        QEvent frame(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(controls_.window, &frame);
    });
    controls_.window->installEventFilter(this);
}

void ProgressDisplay::setBarMax(qint64 maximum)
{
    meter_.setBarMax(maximum);
    requestFrame();
}

void ProgressDisplay::setBarPosition(qint64 position)
{
    meter_.setBarPosition(position);
    requestFrame();
}

void ProgressDisplay::storeStarting()
{
    meter_.storeStarting();
    controls_.speedTimer->start();
}

void ProgressDisplay::storeResumesAt(qint64 offset)
{
    meter_.storeResumesAt(offset);
}

void ProgressDisplay::transferStep()
{
    meter_.transferStep();
}

void ProgressDisplay::transferBegun(qint64 size)
{
    meter_.transferBegun(size);
    requestFrame();
}

void ProgressDisplay::transferProgress(qint64 position)
{
    meter_.transferProgress(position);
    requestFrame();
}

void ProgressDisplay::storeEnded()
{
    meter_.storeEnded();
    controls_.speedTimer->stop();
    setSpeedText(QString());
}

void ProgressDisplay::speedTick()
{
    setSpeedText(meter_.speedTick());
}

void ProgressDisplay::stopPressed()
{
    meter_.stopPressed();
    requestFrame();
    controls_.speedTimer->stop();
}

void ProgressDisplay::speedIdle()
{
    controls_.speedTimer->stop();
    meter_.runEnded();
    setSpeedText(TransferMeter::kSpeedIdle);
}

void ProgressDisplay::showCaptions()
{
    // Set at once, and nothing older waits for a frame to bring back another text or title.
    meter_.atRest();
    const Texts& texts = meter_.texts();
    forms::growLabelToText(controls_.size, texts.sizeLabel);
    forms::growLabelToText(controls_.amount, texts.amountLabel);
    presentingTitle_ = true;
    controls_.window->setWindowTitle(texts.title);
    presentingTitle_ = false;
}

void ProgressDisplay::presentNow()
{
    const Texts& texts = meter_.texts();
    forms::growLabelToText(controls_.size, texts.sizeLabel);
    forms::growLabelToText(controls_.amount, texts.amountLabel);
    if (controls_.window->windowTitle() != texts.title) {
        presentingTitle_ = true;
        controls_.window->setWindowTitle(texts.title);
        presentingTitle_ = false;
    }
    QProgressBar* bar = controls_.bar;
    const int maximum = meter_.barWidgetMaximum();
    // The range goes in before the value, because QProgressBar ignores a value outside its range:
    // with an old maximum of 100, a value of 150 would be lost.
    if (bar->maximum() != maximum)
        bar->setRange(0, maximum);
    bar->setValue(meter_.barWidgetValue());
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
            // If the last frame was 5 ms ago, the timer is set to 16 - 5 = 11 ms. Returning true
            // swallows the event, so the window does not paint early either; later requests share
            // the running timer.
            if (!frameTimer_->isActive())
                frameTimer_->start(static_cast<int>(kFrameMillis - lastFrame_.elapsed()));
            return true;
        }
        lastFrame_.start();
        frameTimer_->stop();
        // Still marked posted: the position taken here needs no frame of its own.
        if (takeProgress_)
            takeProgress_();
        framePosted_ = false;
        presentNow();
        break;
    case QEvent::WindowTitleChange:
        // setWindowTitle raises this event while it is still running, so the flag tells the
        // display's own titles from one set elsewhere, which the meter has to learn.
        if (!presentingTitle_)
            meter_.titleChanged(controls_.window->windowTitle());
        break;
    default:
        break;
    }
    return false;
}

void ProgressDisplay::requestFrame()
{
    // One frame serves any number of changes, since presentNow reads the meter's state at that
    // moment.
    if (framePosted_ || frameTimer_->isActive())
        return;
    framePosted_ = true;
    QCoreApplication::postEvent(controls_.window, new QEvent(QEvent::UpdateRequest));
}

void ProgressDisplay::setSpeedText(const QString& text)
{
    forms::growLabelToText(controls_.speed, text);
}
