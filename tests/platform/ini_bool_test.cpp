// Booleans: any 32-bit whole number in the profile readers' notation; else the default.
#include "platform/ini/ini_file.h"

#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

enum class Reads { On, Off, Default };

struct BoolCase {
    const char* name;
    QByteArray value;
    Reads reads;
};

void PrintTo(const BoolCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniReadBool : public ::testing::TestWithParam<BoolCase> {};

TEST_P(IniReadBool, ReadsNumbersAndFallsBackOnAnythingElse)
{
    const auto& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    writeWholeFile(path, "[main]\r\nrepeat=" + c.value + "\r\n");
    const TIniFile ini(path);
    // Asked with both defaults, so "default" and a real on/off cannot be confused.
    const bool withDefaultOff = ini.ReadBool(QStringLiteral("main"), QStringLiteral("repeat"), false);
    const bool withDefaultOn = ini.ReadBool(QStringLiteral("main"), QStringLiteral("repeat"), true);
    switch (c.reads) {
    case Reads::On:
        EXPECT_TRUE(withDefaultOff);
        EXPECT_TRUE(withDefaultOn);
        break;
    case Reads::Off:
        EXPECT_FALSE(withDefaultOff);
        EXPECT_FALSE(withDefaultOn);
        break;
    case Reads::Default:
        EXPECT_FALSE(withDefaultOff);
        EXPECT_TRUE(withDefaultOn);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniReadBool,
    ::testing::Values(
        BoolCase{"One", "1", Reads::On}, BoolCase{"Two", "2", Reads::On}, BoolCase{"MinusOne", "-1", Reads::On},
        BoolCase{"PlusSign", "+7", Reads::On}, BoolCase{"DollarHex", "$1", Reads::On},
        BoolCase{"NegativeDollarHex", "-$1", Reads::On}, BoolCase{"ZeroXHex", "0x10", Reads::On},
        BoolCase{"ZeroCapitalXHex", "0X1f", Reads::On}, BoolCase{"HexAllBits", "$FFFFFFFF", Reads::On},
        BoolCase{"HexWithLeadingZeros", "$000000001", Reads::On}, BoolCase{"LargestInt", "2147483647", Reads::On},
        BoolCase{"SmallestInt", "-2147483648", Reads::On}, BoolCase{"BlanksAround", "  3  ", Reads::On},
        BoolCase{"Quoted", "\"1\"", Reads::On},
        BoolCase{"Zero", "0", Reads::Off}, BoolCase{"ZeroZero", "00", Reads::Off},
        BoolCase{"MinusZero", "-0", Reads::Off}, BoolCase{"HexZero", "$0", Reads::Off},
        BoolCase{"ZeroXZero", "0x0", Reads::Off}, BoolCase{"QuotedZero", "'0'", Reads::Off},
        BoolCase{"Empty", "", Reads::Default}, BoolCase{"Yes", "yes", Reads::Default},
        BoolCase{"True", "true", Reads::Default}, BoolCase{"BeyondInt", "2147483648", Reads::Default},
        BoolCase{"BelowInt", "-2147483649", Reads::Default},
        BoolCase{"BeyondThirtyTwoBits", "4294967296", Reads::Default},
        BoolCase{"HexBeyondThirtyTwoBits", "$100000000", Reads::Default},
        BoolCase{"TrailingJunk", "1abc", Reads::Default}, BoolCase{"InnerBlank", "1 0", Reads::Default},
        BoolCase{"Fraction", "1.5", Reads::Default}, BoolCase{"DollarOnly", "$", Reads::Default},
        BoolCase{"SignOnly", "-", Reads::Default}, BoolCase{"ZeroXOnly", "0x", Reads::Default},
        BoolCase{"ZeroXJunk", "0xG", Reads::Default}, BoolCase{"SignBeforeZeroX", "-0x1", Reads::Default},
        BoolCase{"DoubleSign", "--1", Reads::Default}, BoolCase{"HexWithoutPrefix", "1F", Reads::Default}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniReadBoolMissing, MissingKeyOrFileGivesTheDefault)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    const TIniFile ini(path);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("main"), QStringLiteral("guest"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("main"), QStringLiteral("guest"), false));
    writeWholeFile(path, "[main]\r\nrepeat=1\r\n");
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("main"), QStringLiteral("guest"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("main"), QStringLiteral("guest"), false));
}

} // namespace
