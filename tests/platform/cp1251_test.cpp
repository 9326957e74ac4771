// The Windows-1251 codec: every byte the program writes passes through it.
#include "platform/text/cp1251.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(Cp1251, CyrillicTextBecomesItsSingleBytesAndBack)
{
    const QString text = QString::fromUtf8("Ёлка ёж: АБВ абв ЯЮ яю №5 — «тест»");
    const QByteArray bytes = cp1251::encode(text);
    EXPECT_EQ(bytes, QByteArray("\xA8\xEB\xEA\xE0 \xB8\xE6: \xC0\xC1\xC2 \xE0\xE1\xE2 \xDF\xDE \xFF\xFE \xB9"
                                "5 \x97 \xAB\xF2\xE5\xF1\xF2\xBB"));
    EXPECT_EQ(cp1251::decode(bytes), text);
    EXPECT_TRUE(cp1251::canEncode(text));
}

TEST(Cp1251, EveryByteSurvivesARoundTrip)
{
    for (int b = 0; b < 0x100; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        const QString decoded = cp1251::decode(one);
        ASSERT_EQ(decoded.size(), 1) << "byte " << b;
        EXPECT_EQ(cp1251::encode(decoded), one) << "byte " << b;
        EXPECT_TRUE(cp1251::canEncode(decoded)) << "byte " << b;
    }
}

TEST(Cp1251, HighBytesDecodeToDistinctCharacters)
{
    QSet<char16_t> seen;
    for (int b = 0x80; b < 0x100; ++b)
        seen.insert(cp1251::decode(QByteArray(1, static_cast<char>(b))).at(0).unicode());
    EXPECT_EQ(seen.size(), 0x80);
    EXPECT_EQ(cp1251::decode("\x88"), QString(QChar(0x20AC))); // euro sign
    EXPECT_EQ(cp1251::decode("\xC0\xFF"), QString::fromUtf8("Ая"));
}

struct UnencodableCase {
    const char* name;
    QString text;
    QByteArray expected;
};

void PrintTo(const UnencodableCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cp1251Unencodable : public ::testing::TestWithParam<UnencodableCase> {};

TEST_P(Cp1251Unencodable, BecomesQuestionMarkWithoutFailing)
{
    const auto& c = GetParam();
    EXPECT_EQ(cp1251::encode(c.text), c.expected);
    EXPECT_FALSE(cp1251::canEncode(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Characters, Cp1251Unencodable,
    ::testing::Values(
        UnencodableCase{"Chinese", QString::fromUtf8("a中b"), "a?b"},
        UnencodableCase{"GermanUmlaut", QString::fromUtf8("Größe"), "Gr??e"},
        UnencodableCase{"EmojiSurrogatePairIsOneCharacter", QString::fromUtf8("x😀y"), "x?y"},
        UnencodableCase{"TwoEmojis", QString::fromUtf8("😀😀"), "??"},
        UnencodableCase{"LoneHighSurrogate", QString(QChar(0xD83D)) + u'z', "?z"},
        UnencodableCase{"LoneLowSurrogate", u'z' + QString(QChar(0xDE00)), "z?"},
        UnencodableCase{"MixedWithCyrillic", QString::fromUtf8("Я日"), "\xDF?"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
