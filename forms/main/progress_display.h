#pragma once
// The main window's progress display: the size and amount labels, the window title with its
// percentage, the progress bar, and the speed label with its one-second timer. Its transfer
// meter (core/progress) keeps the counts of the store under way and the texts made of them; the
// display hands them to the widgets at most once per frame: a person sees no more, and on a fast
// link handing every 32 KiB step to the widgets cost more than sending the file. The last state
// always reaches the screen.
#include "core/progress/transfer_meter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

class ProgressDisplay : public QObject {
public:
    struct Controls {
        QWidget* window;      // its title shows the percentage; its frames pace the display
        QLabel* speed;        // Label4
        QLabel* size;         // Label6
        QLabel* amount;       // Label7
        QProgressBar* bar;
        QTimer* speedTimer;   // T: one tick a second while a queued file is stored
    };
    ProgressDisplay(const Controls& controls, QString idleTitle);

    // What the labels and the title show after the latest event; handed to them at the next frame.
    using Texts = TransferMeter::Texts;
    const Texts& texts() const { return meter_.texts(); }
    // The bar's range and position as 64-bit counts; the widget shows them scaled when a count
    // exceeds its int range.
    qint64 barPosition() const { return meter_.barPosition(); }
    qint64 barMax() const { return meter_.barMax(); }
    void setBarMax(qint64 maximum);
    void setBarPosition(qint64 position);

    // The store of a queued file begins: the speed timer runs until it ends.
    void storeStarting();
    // It goes on from this offset of the file (0: the whole file): the bar starts there and the
    // speed counts only the bytes sent from there.
    void storeResumesAt(qint64 offset);
    // A step of a store: whatever the speed counted belongs to an earlier transfer.
    void transferStep();
    void transferBegun(qint64 size);
    void transferProgress(qint64 position);
    void storeEnded();
    // The speed timer's tick.
    void speedTick();
    // The stop button: bar empty, no more speed ticks.
    void stopPressed();
    // The end of a run: no speed ticks, the speed label's idle caption.
    void speedIdle();
    // Back at rest: the size and amount captions and the plain title, at once.
    void showCaptions();
    // Hands what waits for the next frame to the widgets and the title at once.
    void presentNow();

    // Progress published elsewhere (by a run on another thread) is taken in at each frame:
    // `take` is called then, before the widgets are given their texts, and hands the latest
    // position to transferProgress().
    void takeProgressAtEachFrame(std::function<void()> take) { takeProgress_ = std::move(take); }
    // A newer position waits to be taken: a frame is asked for.
    void positionWaiting() { requestFrame(); }

public:
    // The window's frame: progress is presented, and a run's events are taken, at most this often.
    static constexpr int kFrameMillis = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestFrame();
    void setSpeedText(const QString& text);

    Controls controls_;
    TransferMeter meter_;
    // Frame pacing: at most one presentation per frame; frameTimer_ holds a frame asked for too
    // early until its time has come.
    QElapsedTimer lastFrame_;
    QTimer* frameTimer_;
    bool framePosted_ = false;
    bool presentingTitle_ = false;
    std::function<void()> takeProgress_;
};
