#include "core/text/number_texts.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int kSignificantDigits = 15;
constexpr int kKilobyteShift = 10;
constexpr int kMegabyteShift = 20;

// A decimal number as ASCII digits: whole part without leading zeros ("0" for none) and
// fraction without trailing zeros.
struct Decimal {
    bool negative = false;
    QByteArray whole;
    QByteArray fraction;
};

quint64 magnitudeOf(qint64 value)
{
    return value < 0 ? quint64(0) - static_cast<quint64>(value) : static_cast<quint64>(value);
}

// value / 2^shift written exactly: such a quotient ends after at most `shift` decimals.
Decimal exactQuotient(qint64 value, int shift)
{
    const quint64 magnitude = magnitudeOf(value);
    const quint64 mask = (quint64(1) << shift) - 1;
    Decimal result;
    result.negative = value < 0;
    result.whole = QByteArray::number(magnitude >> shift);
    quint64 rest = magnitude & mask;
    while (rest != 0) {
        rest *= 10;  // rest < 2^shift, so this stays far below 2^64
        result.fraction.append(static_cast<char>('0' + (rest >> shift)));
        rest &= mask;
    }
    return result;
}

QByteArray withoutTrailingZeros(QByteArray digits)
{
    while (digits.endsWith('0'))
        digits.chop(1);
    return digits;
}

// Rounds half up to 15 significant digits, as the general number form does. The whole part is
// never rounded away: a whole part of more than 15 digits keeps all of them (no exponent).
Decimal roundedToSignificantDigits(const Decimal& exact)
{
    const bool hasWhole = exact.whole != "0";
    QByteArray digits = (hasWhole ? exact.whole : QByteArray()) + exact.fraction;
    qsizetype wholeLength = hasWhole ? exact.whole.size() : 0;

    qsizetype firstSignificant = 0;
    while (firstSignificant < digits.size() && digits[firstSignificant] == '0')
        ++firstSignificant;
    if (firstSignificant == digits.size())
        return exact;  // zero

    const qsizetype kept = std::max<qsizetype>(firstSignificant + kSignificantDigits, wholeLength);
    if (kept >= digits.size())
        return exact;

    const bool roundUp = digits[kept] >= '5';
    digits.truncate(kept);
    if (roundUp) {
        qsizetype i = kept - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.prepend('1');
            ++wholeLength;
        }
    }

    Decimal rounded;
    rounded.negative = exact.negative;
    rounded.whole = wholeLength > 0 ? digits.left(wholeLength) : QByteArray("0");
    rounded.fraction = withoutTrailingZeros(digits.mid(wholeLength));
    return rounded;
}

QString localText(const Decimal& number, const QLocale& locale)
{
    QString text;
    if (number.negative)
        text += QLatin1Char('-');
    text += QString::fromLatin1(number.whole);
    if (!number.fraction.isEmpty())
        text += locale.decimalPoint() + QString::fromLatin1(number.fraction);
    return text;
}

// The general number form of value / 2^shift.
QString generalText(qint64 value, int shift, const QLocale& locale)
{
    return localText(roundedToSignificantDigits(exactQuotient(value, shift)), locale);
}

// Keeps at most `kept` characters behind the first comma, when the text holds one.
QString cutBehindComma(const QString& text, int kept)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    return comma < 0 ? text : text.left(comma + 1 + kept);
}

bool hasDecimalComma(const QLocale& locale)
{
    return locale.decimalPoint() == QLatin1String(",");
}

} // namespace

namespace texts {

QString gridSizeText(qint64 bytes, const QLocale& locale)
{
    return cutBehindComma(generalText(bytes, kMegabyteShift, locale), 3);
}

QString progressSizeText(qint64 bytes, const QLocale& locale)
{
    if (hasDecimalComma(locale))
        return QString::number(bytes / (qint64(1) << kMegabyteShift));
    return generalText(bytes, kMegabyteShift, locale);
}

QString amountText(qint64 bytes, const QLocale& locale)
{
    const QString exact = localText(exactQuotient(bytes, kKilobyteShift), locale);
    if (exact.contains(QLatin1Char(',')))
        return cutBehindComma(exact, 2);
    return generalText(bytes, kKilobyteShift, locale);
}

int percentage(qint64 position, qint64 maximum)
{
    if (maximum <= 0)
        return 0;
    const quint64 divisor = static_cast<quint64>(maximum);
    const quint64 magnitude = magnitudeOf(position);
    const quint64 wholeTimes = magnitude / divisor;
    const quint64 remainder = magnitude % divisor;

    // floor(remainder * 100 / divisor) without a 128-bit product: add the remainder a hundred
    // times and count the wraps past the divisor. Both terms stay below the divisor, so no sum
    // leaves 64 bits.
    quint64 fractionPercent = 0;
    quint64 accumulated = 0;
    for (int step = 0; step < 100; ++step) {
        accumulated += remainder;
        if (accumulated >= divisor) {
            accumulated -= divisor;
            ++fractionPercent;
        }
    }

    constexpr quint64 kLimit = std::numeric_limits<int>::max();
    const quint64 percent = wholeTimes > kLimit / 100 ? kLimit
                                                      : std::min(wholeTimes * 100 + fractionPercent, kLimit);
    const int whole = static_cast<int>(percent);
    return position < 0 ? -whole : whole;
}

qint64 speedKb(qint64 position, qint64 previous)
{
    return (position - previous) / 1024;
}

} // namespace texts
