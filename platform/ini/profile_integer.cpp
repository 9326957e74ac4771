/*
 * Reads a settings value as a 32-bit number in one pass from left to right, choosing the
 * hexadecimal or the decimal branch after the sign. Blanks are not skipped, and a single
 * unexpected character refuses the whole text.
 */
#include "platform/ini/profile_integer.h"

namespace {

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

namespace ini {

std::optional<qint32> parseProfileInteger(const QString& input)
{
    QString text = input;
    // Done before the sign is read, so "-$10" gives -16 while "-0x10" stays decimal and is refused
    // at the "x".
    if (text.size() > 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X'))
        text.replace(0, 2, u'$');

    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }

    if (pos < text.size() && text.at(pos) == u'$') {
        ++pos;
        if (pos == text.size())
            return std::nullopt;
        quint32 value = 0;
        for (; pos < text.size(); ++pos) {
            const int digit = hexDigitValue(text.at(pos));
            // Tested before the shift: above 0x0FFFFFFF the top four bits are in use and another
            // digit would push them out. Leading zeros therefore do not count.
            if (digit < 0 || value > 0x0FFFFFFFu)
                return std::nullopt;
            value = (value << 4) | static_cast<quint32>(digit);
        }
        // Hexadecimal fills all 32 bits and wraps, as Windows' profile readers do.
        const quint32 result = negative ? 0u - value : value;
        return static_cast<qint32>(result);
    }

    if (pos == text.size())
        return std::nullopt;
    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
    const qint64 limit = negative ? 2147483648LL : 2147483647LL;
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t u = text.at(pos).unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

} // namespace ini
