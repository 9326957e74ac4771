#pragma once
// Whole numbers as Windows' profile readers accept them: decimal or "$"/"0x" hexadecimal.
#include <QString>
#include <optional>

namespace ini {

// An optional sign, then decimal digits, or hexadecimal digits after '$'; the value must fit a
// signed 32-bit number (hexadecimal may use all 32 bits, so "$FFFFFFFF" is -1). A leading "0x"
// or "0X" followed by at least one more character counts as '$'. Anything else is no number.
std::optional<qint32> parseProfileInteger(const QString& text);

} // namespace ini
