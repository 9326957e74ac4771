#include "core/progress/transfer_meter.h"

#include "core/text/number_texts.h"

#include <QLocale>

#include <algorithm>
#include <climits>
#include <utility>

const QString TransferMeter::kSizeCaption = QStringLiteral("Размер файла:");
const QString TransferMeter::kAmountCaption = QStringLiteral("Передано:");
const QString TransferMeter::kSpeedIdle = QStringLiteral("Скорость передачи");

TransferMeter::TransferMeter(QString idleTitle, Texts shown)
    : idleTitle_(std::move(idleTitle)), texts_(std::move(shown))
{
}

void TransferMeter::setBarMax(qint64 maximum)
{
    barMax_ = std::max<qint64>(maximum, 0);
    barScale_ = barMax_ > INT_MAX ? static_cast<int>((barMax_ + INT_MAX - 1) / INT_MAX) : 1;
    barPosition_ = std::clamp<qint64>(barPosition_, 0, barMax_);
}

void TransferMeter::setBarPosition(qint64 position)
{
    barPosition_ = std::clamp<qint64>(position, 0, barMax_);
}

int TransferMeter::barWidgetMaximum() const
{
    return barMax_ == 0 ? 1 : static_cast<int>(barMax_ / barScale_);
}

int TransferMeter::barWidgetValue() const
{
    return static_cast<int>(barPosition_ / barScale_);
}

void TransferMeter::storeStarting()
{
    bytesAtLastTick_ = 0;
}

void TransferMeter::storeResumesAt(qint64 offset)
{
    storeStartsAt_ = offset;
    bytesAtLastTick_ = 0;
}

void TransferMeter::transferStep()
{
    // Nothing of the new store is sent yet, whatever the bar still shows of the last one.
    storeBytes_ = 0;
}

void TransferMeter::transferBegun(qint64 size)
{
    setBarMax(size);
    // A resumed store starts where the server's copy ends; every other store at 0.
    setBarPosition(storeStartsAt_);
    storeBytes_ = 0;
    texts_.sizeLabel = QStringLiteral("Размер файла %1 мб.").arg(texts::progressSizeText(size, QLocale()));
}

void TransferMeter::transferProgress(qint64 position)
{
    setBarPosition(position);
    // The speed counts only what this store sends: a resumed store's counts start at its offset.
    storeBytes_ = std::max<qint64>(position - storeStartsAt_, 0);
    const QString amount = texts::amountText(position, QLocale());
    const int percent = texts::percentage(barPosition_, barMax_);
    texts_.amountLabel = QStringLiteral("Передано %1 кб. (%2%)").arg(amount).arg(percent);
    texts_.title = QStringLiteral("%1 (%2%)").arg(idleTitle_).arg(percent);
}

void TransferMeter::storeEnded()
{
    storeStartsAt_ = 0;
    bytesAtLastTick_ = 0;
}

QString TransferMeter::speedTick()
{
    // The bytes of this store since the last tick: never from the previous transfer's position,
    // so never a stale or negative figure. A count below the last one means a new store has
    // begun since; it is counted from 0.
    const qint64 bytes = storeBytes_;
    const qint64 speed = texts::speedKb(bytes, bytes >= bytesAtLastTick_ ? bytesAtLastTick_ : 0);
    bytesAtLastTick_ = bytes;
    return QStringLiteral("Скорость передачи: %1 kb/s.").arg(speed);
}

void TransferMeter::stopPressed()
{
    setBarPosition(0);
}

void TransferMeter::runEnded()
{
    bytesAtLastTick_ = 0;
}

void TransferMeter::atRest()
{
    texts_ = {kSizeCaption, kAmountCaption, idleTitle_};
}
