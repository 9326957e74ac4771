#include "core/text/number_texts.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// The locales are passed as the windows pass QLocale::system(): without OmitGroupSeparator, so
// a text that picked up the Russian thousands separator ("1 024") would show here.
const QLocale& russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

const QLocale& pointLocale()
{
    static const QLocale locale = QLocale::c();
    return locale;
}

constexpr qint64 kGiB = qint64(1) << 30;

struct TextCase {
    qint64 bytes;
    const char* withComma;
    const char* withPoint;
};

void expectTexts(QString (*textOf)(qint64, const QLocale&), const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        EXPECT_EQ(textOf(c.bytes, russian()), QString::fromLatin1(c.withComma)) << c.bytes << " bytes, comma";
        EXPECT_EQ(textOf(c.bytes, pointLocale()), QString::fromLatin1(c.withPoint)) << c.bytes << " bytes, point";
    }
}

// A fixed spread of byte counts over every magnitude below 2^53, where a double holds the
// quotient exactly and Qt's own general number form can serve as the reference.
std::vector<qint64> spreadOfByteCounts()
{
    std::vector<qint64> counts = {105, 106, 1023, 1024, 1025, 1048575, 1048577, 123456 * qint64(1024) + 1};
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 4000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const int bits = 7 + i % 46;  // 105 bytes .. 2^52
        counts.push_back(static_cast<qint64>((state >> 11) & ((quint64(1) << bits) - 1)) + 105);
    }
    return counts;
}

QString qtGeneralForm(double value)
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

} // namespace

TEST(NumberTexts, GridSizeText)
{
    expectTexts(texts::gridSizeText, {
        {0, "0", "0"},
        {105, "0,000", "0.000100135803222656"},
        {1048575, "0,999", "0.999999046325684"},
        {1048576, "1", "1"},
        {1572864, "1,5", "1.5"},
        {3145729, "3,000", "3.00000095367432"},
        {123456789, "117,737", "117.737568855286"},
        {1073741824, "1024", "1024"},
        // 2 GiB and more: plain, sound values.
        {2 * kGiB, "2048", "2048"},
        {2 * kGiB - 1, "2047,999", "2047.99999904633"},
        {5 * kGiB + 1, "5120,000", "5120.00000095367"},
        {(qint64(1) << 40) + 1, "1048576,000", "1048576.00000095"},
        // 1 to 104 bytes: no exponent, a plain decimal like every other size.
        {1, "0,000", "0.00000095367431640625"},
        {104, "0,000", "0.00009918212890625"},
        {99, "0,000", "0.0000944137573242188"},
    });
}

TEST(NumberTexts, ProgressSizeText)
{
    expectTexts(texts::progressSizeText, {
        {0, "0", "0"},
        {100, "0", "0.000095367431640625"},
        {50000, "0", "0.0476837158203125"},
        {1048575, "0", "0.999999046325684"},
        {1048576, "1", "1"},
        {3879731, "3", "3.69999980926514"},  // 3.7 megabytes
        {3145729, "3", "3.00000095367432"},
        {5 * kGiB + 1, "5120", "5120.00000095367"},
        {std::numeric_limits<qint64>::max(), "8796093022207", "8796093022208"},
    });
}

TEST(NumberTexts, AmountText)
{
    expectTexts(texts::amountText, {
        {0, "0", "0"},
        {32768, "32", "32"},
        {1536, "1,5", "1.5"},
        {50000, "48,82", "48.828125"},
        {1034, "1,00", "1.009765625"},
        {100, "0,09", "0.09765625"},
        {1, "0,00", "0.0009765625"},
        {1023, "0,99", "0.9990234375"},
        // Cut, never rounded, also where the full quotient has more than 15 digits.
        {123456 * qint64(1024) + 1, "123456,00", "123456.000976563"},
        {1048575 * qint64(1024) + 1023, "1048575,99", "1048575.99902344"},
        {5 * kGiB + 1, "5242880,00", "5242880.00097656"},
        {(qint64(1) << 62) + 1023, "4503599627370496,99", "4503599627370497"},
        {std::numeric_limits<qint64>::max(), "9007199254740991,99", "9007199254740992"},
    });
}

TEST(NumberTexts, GeneralFormMatchesQtsBelowTwoToThe53)
{
    for (const qint64 bytes : spreadOfByteCounts()) {
        ASSERT_EQ(texts::gridSizeText(bytes, pointLocale()), qtGeneralForm(double(bytes) / 1048576.0)) << bytes;
        ASSERT_EQ(texts::amountText(bytes, pointLocale()), qtGeneralForm(double(bytes) / 1024.0)) << bytes;
    }
}

TEST(NumberTexts, CommaTextsAreTheExactQuotientCut)
{
    // The same texts from whole hundredths of a kilobyte, with no decimal digits worked out at
    // all: only the number of decimals shown comes from the text under test.
    for (const qint64 bytes : spreadOfByteCounts()) {
        const QString amount = texts::amountText(bytes, russian());
        const qsizetype comma = amount.indexOf(QLatin1Char(','));
        const int decimals = comma < 0 ? 0 : int(amount.size() - comma - 1);
        ASSERT_LE(decimals, 2) << bytes;
        const qint64 wholeKb = bytes / 1024;
        const qint64 hundredths = (bytes % 1024) * 100 / 1024;
        QString expected = QString::number(wholeKb);
        if (decimals > 0)
            expected += QLatin1Char(',') + QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0')).left(decimals);
        ASSERT_EQ(amount, expected) << bytes;
    }
}

TEST(NumberTexts, Percentage)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const std::vector<std::tuple<qint64, qint64, int>> cases = {
        {32768, 50000, 65},
        {50000, 50000, 100},
        {100, 100, 100},
        {999, 1000, 99},  // 99.9 % never shows as 100
        {1, 3, 33},
        {2, 3, 66},
        {0, 100, 0},
        {0, 0, 0},
        {5, 0, 0},
        {(qint64(1) << 62) - 1, qint64(1) << 62, 99},
        {kMax - 1, kMax, 99},
        {kMax / 2, kMax, 49},
        {kMax, kMax, 100},
        {3 * kGiB, 4 * kGiB, 75},
    };
    for (const auto& [position, maximum, percent] : cases)
        EXPECT_EQ(texts::percentage(position, maximum), percent) << position << " of " << maximum;
}

TEST(NumberTexts, SpeedKb)
{
    const std::vector<std::tuple<qint64, qint64, qint64>> cases = {
        {100000, 0, 97},
        {1024, 0, 1},
        {1023, 0, 0},
        {150000, 50000, 97},
        {0, 0, 0},
        {0, 1024, -1},
        {0, 1023, 0},     // toward zero, not down
        {1000, 6000, -4},
        {5 * kGiB, 0, 5 * 1024 * 1024},
    };
    for (const auto& [position, previous, speed] : cases)
        EXPECT_EQ(texts::speedKb(position, previous), speed) << position << " after " << previous;
}
