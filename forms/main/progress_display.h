#pragma once
// The main window's progress display: the size and amount labels, the window title with its
// percentage, the progress bar, and the speed label with its one-second timer. It keeps the
// counts of the store under way and shows them at most once per frame: a person sees no more,
// and on a fast link handing every 32 KiB step to the widgets cost more than sending the file.
// The last state always reaches the screen.
#include <QElapsedTimer>
#include <QObject>
#include <QString>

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
    struct Texts {
        QString sizeLabel;    // Label6
        QString amountLabel;  // Label7
        QString title;        // the window title
    };
    const Texts& texts() const { return texts_; }
    // The bar's range and position as 64-bit counts; the widget shows them scaled when a count
    // exceeds its int range.
    qint64 barPosition() const { return barPosition_; }
    qint64 barMax() const { return barMax_; }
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestFrame();
    void setSpeedText(const QString& text);

    Controls controls_;
    QString idleTitle_;
    Texts texts_;
    qint64 barPosition_ = 0;
    qint64 barMax_ = 100;
    int barScale_ = 1;
    // Where the running store of a queued file goes on (0: whole); bytes written by the store
    // under way, counted from 0 when it starts (what the speed measures); their count at the
    // previous tick.
    qint64 storeStartsAt_ = 0;
    qint64 storeBytes_ = 0;
    qint64 bytesAtLastTick_ = 0;
    // Frame pacing: at most one presentation per frame; frameTimer_ holds a frame asked for too
    // early until its time has come.
    static constexpr int kFrameMillis = 16;
    QElapsedTimer lastFrame_;
    QTimer* frameTimer_;
    bool framePosted_ = false;
    bool presentingTitle_ = false;
};
