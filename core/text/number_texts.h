#pragma once
// The number texts of the queue grid and the progress display. Numbers are written in the
// general number form of the user's locale: plain decimal digits, at most 15 significant ones,
// no trailing zeros, no thousands separators, the locale's decimal separator. Displays that
// cut a text do so behind its comma, dropping digits, never rounding.
// Every quotient here is a byte count over a power of two, so its exact decimal text is built
// with integer arithmetic: every 64-bit count gives a sound text, and no text ever carries an
// exponent. The windows pass QLocale::system().
#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace texts {

// The grid's size column: bytes / 1024 / 1024 in the general form, then at most three
// characters kept behind the first comma: 1048575 -> "0,999", 3145729 -> "3,000".
// Files of 1 to 104 bytes are written as plain decimals too, so with a comma they show "0,000".
QString gridSizeText(qint64 bytes, const QLocale& locale);

// The size label during a transfer: whole megabytes, the fraction dropped, when the locale's
// decimal separator is a comma; otherwise the quotient in the general form.
QString progressSizeText(qint64 bytes, const QLocale& locale);

// The amount label: bytes / 1024 exactly, with all its decimals. When the text holds a comma,
// everything from the third character behind it on is dropped (1034 -> "1,00"); otherwise the
// text is the quotient in the general form.
QString amountText(qint64 bytes, const QLocale& locale);

// Whole part of position / maximum * 100, never rounded up (999 of 1000 -> 99), exact for any
// 64-bit counts. A maximum of 0 or less gives 0.
int percentage(qint64 position, qint64 maximum);

// (position - previous) / 1024, truncated toward zero; a position that went back gives a
// negative speed. Both are progress positions, never negative, so the difference cannot overflow.
qint64 speedKb(qint64 position, qint64 previous);

} // namespace texts
