/*
 * Feeds control-connection lines to a reader one at a time and checks the FTP reply they add up
 * to. Each add() tells whether more lines are needed, the reply is complete or the line cannot
 * begin a reply; take() then hands over the finished reply and readies the reader for the next
 * one. A table covers the joining of lines and the refusal text, and two separate tests cover bad
 * first lines and reuse of one reader.
 */
#include "platform/ftp/ftp_reply.h"

#include <gtest/gtest.h>

namespace {

struct ReplyCase {
    const char* name;
    std::vector<QByteArray> lines; // fed one by one; the reply must complete at the last one
    int code;
    // Every line without its first four characters and with CR LF added, so a bare "200" still
    // gives one empty line.
    QString text;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class FtpReplyParsing : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FtpReplyParsing, AssemblesLinesAndGivesTheRefusalText)
{
    const ReplyCase& c = GetParam();
    FtpReplyReader reader;
    // All lines but the last must ask for more. A case needs at least one line, because back() is
    // taken below.
    for (size_t i = 0; i + 1 < c.lines.size(); ++i)
        ASSERT_EQ(reader.add(c.lines[i]), FtpReplyReader::Step::NeedMore) << "line " << i;
    ASSERT_EQ(reader.add(c.lines.back()), FtpReplyReader::Step::Complete);
    const FtpReply reply = reader.take();
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, FtpReplyParsing, ::testing::Values(
    ReplyCase{"oneLine", {"530 Not logged in."}, 530, QStringLiteral("Not logged in.\r\n")},
    ReplyCase{"bareCode", {"200"}, 200, QStringLiteral("\r\n")},
    ReplyCase{"twoLines", {"530-Access denied", "530 Not logged in."}, 530,
              QStringLiteral("Access denied\r\nNot logged in.\r\n")},
    // Inner lines lose four characters too, whatever they hold; a line with another code or
    // the same code and a hyphen does not end the reply.
    ReplyCase{"innerLinesAreNotEnds", {"220-Welcome", "220-still", "    indented", "221 other code", "220 Ready."}, 220,
              QStringLiteral("Welcome\r\nstill\r\nindented\r\nother code\r\nReady.\r\n")},
    ReplyCase{"multiLineEndsWithBareCode", {"226-Done", "226"}, 226, QStringLiteral("Done\r\n\r\n")},
    ReplyCase{"cyrillicFromWindows1251", {"550 \xCD\xE5\xF2 \xEF\xE0\xEF\xEA\xE8"}, 550,
              QStringLiteral("Нет папки\r\n")}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(FtpReplyReading, RefusesAFirstLineWithoutCode)
{
    // A code is three digits: "22 short" has two and "2x0 ok" has a letter among them. Each line
    // gets a new reader, so one refusal cannot affect the next.
    for (const QByteArray& line : {QByteArray("Hello"), QByteArray("22 short"), QByteArray(""), QByteArray("2x0 ok")}) {
        FtpReplyReader reader;
        EXPECT_EQ(reader.add(line), FtpReplyReader::Step::Invalid) << line.constData();
    }
}

TEST(FtpReplyReading, StartsAfreshAfterTake)
{
    FtpReplyReader reader;
    ASSERT_EQ(reader.add("150-Opening"), FtpReplyReader::Step::NeedMore);
    ASSERT_EQ(reader.add("150 data connection"), FtpReplyReader::Step::Complete);
    EXPECT_EQ(reader.take().lines.size(), 2);
    ASSERT_EQ(reader.add("226 Done."), FtpReplyReader::Step::Complete);
    const FtpReply second = reader.take();
    EXPECT_EQ(second.code, 226);
    // The stored lines keep their code, which only text() strips. A line left over from the 150
    // reply would show up here.
    EXPECT_EQ(second.lines, QStringList{QStringLiteral("226 Done.")});
}

} // namespace
