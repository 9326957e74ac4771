#pragma once
// The transfer meter: what the progress display shows of the run's stores, worked out from the
// run's events without any widget. It keeps the counts of the store under way (the bar's range and
// position, where a resumed store began, the bytes this store sent) and the sentences made of
// them: the size and amount labels, the window title with its percentage, and the speed once a
// second. The window's progress display hands these to its widgets, paced to its frames.
//
// Numbers are written in the default locale (QLocale()), which the program sets to the user's.
#include <QString>
#include <QtGlobal>

class TransferMeter {
public:
    // What the size and amount labels and the title show.
    struct Texts {
        QString sizeLabel;
        QString amountLabel;
        QString title;
        bool operator==(const Texts&) const = default;
    };

    // At rest: the labels' captions, and the title without a percentage.
    static const QString kSizeCaption;     // "Размер файла:"
    static const QString kAmountCaption;   // "Передано:"
    // The speed label after a run.
    static const QString kSpeedIdle;       // "Скорость передачи"

    // `idleTitle`: the title without a percentage; `shown`: what the labels and title show now.
    TransferMeter(QString idleTitle, Texts shown);

    const Texts& texts() const { return texts_; }
    // A title set from outside the meter is the one to keep.
    void titleChanged(const QString& title) { texts_.title = title; }

    // The bar's range and position as 64-bit counts.
    qint64 barPosition() const { return barPosition_; }
    qint64 barMax() const { return barMax_; }
    void setBarMax(qint64 maximum);
    void setBarPosition(qint64 position);
    // The same for a bar whose range is an int: scaled down when the count exceeds it, and never
    // an empty range (a bar with one animates); an empty file shows an empty bar.
    int barWidgetMaximum() const;
    int barWidgetValue() const;

    // The store of a queued file begins: the speed is measured from here.
    void storeStarting();
    // It goes on from this offset of the file (0: the whole file): the bar starts there and the
    // speed counts only the bytes sent from there.
    void storeResumesAt(qint64 offset);
    // A step of a store: whatever the speed counted belongs to an earlier transfer.
    void transferStep();
    void transferBegun(qint64 size);
    void transferProgress(qint64 position);
    void storeEnded();
    // The speed label's sentence at a tick of the one-second timer: the bytes of this store since
    // the last tick.
    QString speedTick();
    // The stop button: the bar empty.
    void stopPressed();
    // The end of a run: the next store's speed counts from 0.
    void runEnded();
    // Back at rest: the captions and the plain title.
    void atRest();

private:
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
};
