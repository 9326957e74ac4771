// Reading keys: defaults, blanks, quotes, case of names, the length cut and the file's bytes.
#include "platform/ini/ini_file.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ReadCase {
    const char* name;
    QByteArray file;
    QString section;
    QString ident;
    QString expected;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniRead : public ::testing::TestWithParam<ReadCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(IniRead, ReturnsTheValueAsTheProfileFunctionsDo)
{
    const auto& c = GetParam();
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    writeWholeFile(path, c.file);
    EXPECT_EQ(TIniFile(path).ReadString(c.section, c.ident, QStringLiteral("<default>")), c.expected);
}

const QString kMain = QStringLiteral("main");

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"PlainValue", "[main]\r\nserver=ftp.example.org\r\n", kMain, "server", "ftp.example.org"},
        ReadCase{"BlanksAroundValue", "[main]\r\nserver=  \t ftp.example.org \t \r\n", kMain, "server",
                 "ftp.example.org"},
        ReadCase{"BlanksInsideValueKept", "[main]\r\nfolder= a  b \r\n", kMain, "folder", "a  b"},
        ReadCase{"BlanksAroundKeyAndEquals", "[main]\r\n  server  =  x\r\n", kMain, "server", "x"},
        ReadCase{"DoubleQuotes", "[main]\r\nfolder=\" in coming \"\r\n", kMain, "folder", " in coming "},
        ReadCase{"SingleQuotes", "[main]\r\nfolder='incoming'\r\n", kMain, "folder", "incoming"},
        ReadCase{"QuotesAfterBlanks", "[main]\r\nfolder=  \"x\"  \r\n", kMain, "folder", "x"},
        ReadCase{"OnlyOnePairRemoved", "[main]\r\nfolder=\"\"x\"\"\r\n", kMain, "folder", "\"x\""},
        ReadCase{"MismatchedQuotesKept", "[main]\r\nfolder=\"x'\r\n", kMain, "folder", "\"x'"},
        ReadCase{"LoneQuoteKept", "[main]\r\nfolder=\"\r\n", kMain, "folder", "\""},
        ReadCase{"QuoteOnOneSideKept", "[main]\r\nfolder=\"abc\r\n", kMain, "folder", "\"abc"},
        ReadCase{"EmptyValueIsNotTheDefault", "[main]\r\nfolder=\r\n", kMain, "folder", ""},
        ReadCase{"EmptyQuotes", "[main]\r\nfolder=\"\"\r\n", kMain, "folder", ""},
        ReadCase{"KeyInCapitals", "[main]\r\nNAME=Petrov\r\n", kMain, "Name", "Petrov"},
        ReadCase{"SectionInCapitals", "[MAIN]\r\nName=Petrov\r\n", kMain, "Name", "Petrov"},
        ReadCase{"CyrillicNamesIgnoreCase", "[\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8]\r\n\xCA\xEB\xFE\xF7=1\r\n",
                 QString::fromUtf8("НАСТРОЙКИ"), QString::fromUtf8("ключ"), "1"},
        ReadCase{"BlanksInsideBrackets", "[ main ]\r\nserver=x\r\n", kMain, "server", "x"},
        ReadCase{"WindowsBytesDecoded", "[main]\r\nfolder=\xCF\xE0\xEF\xEA\xE0 \xB9\x31\r\n", kMain, "folder",
                 QString::fromUtf8("Папка №1")},
        ReadCase{"LineFeedOnlyFile", "[main]\nserver=x\nfolder=y\n", kMain, "folder", "y"},
        ReadCase{"NoLineEndAtEnd", "[main]\r\nserver=x", kMain, "server", "x"},
        ReadCase{"FirstOfTwoEqualKeys", "[main]\r\nserver=first\r\nSERVER=second\r\n", kMain, "server", "first"},
        ReadCase{"EqualsInsideValue", "[main]\r\nParol=a=b==\r\n", kMain, "Parol", "a=b=="},
        ReadCase{"KeyOfAnotherSectionNotSeen", "[other]\r\nserver=x\r\n[main]\r\nfolder=y\r\n", kMain, "server",
                 "<default>"},
        ReadCase{"KeyAfterTheSectionNotSeen", "[main]\r\nfolder=y\r\n[other]\r\nserver=x\r\n", kMain, "server",
                 "<default>"},
        ReadCase{"CommentIsNoKey", "[main]\r\n;server=x\r\n", kMain, "server", "<default>"},
        ReadCase{"MissingKey", "[main]\r\nserver=x\r\n", kMain, "folder", "<default>"},
        ReadCase{"MissingSection", "[other]\r\nserver=x\r\n", kMain, "server", "<default>"},
        ReadCase{"KeyBeforeAnySection", "server=x\r\n[main]\r\n", kMain, "server", "<default>"},
        ReadCase{"KeyNamedWithBrackets", "[trust]\r\n[::1]:22=SHA256:abc\r\n", QStringLiteral("trust"), "[::1]:22",
                 "SHA256:abc"},
        ReadCase{"KeyNamedWithBracketsEndsNoSection", "[trust]\r\n[::1]:22=x\r\nhost:21=y\r\n",
                 QStringLiteral("trust"), "host:21", "y"},
        // A header stays a header whatever follows its "]"; only the server keys of [trust]
        // begin with a bracket.
        ReadCase{"HeaderWithCommentHoldingEquals", "[main] ; passive=1 below\r\nserver=x\r\n", kMain, "server", "x"},
        ReadCase{"HeaderWithHashCommentHoldingEquals", "[main] # a=b\r\nserver=x\r\n", kMain, "server", "x"},
        ReadCase{"HeaderWithCommentIsNoKey", "[trust]\r\n[main] ; passive=1 below\r\nserver=x\r\n",
                 QStringLiteral("trust"), "[main] ; passive", "<default>"},
        ReadCase{"HeaderWithCommentEndsTheSectionBefore", "[trust]\r\n[main] ; passive=1\r\nserver=x\r\n",
                 QStringLiteral("trust"), "server", "<default>"},
        ReadCase{"BracketedServerKeyOutsideTrustIsAHeader", "[main]\r\n[::1]:22=x\r\nserver=y\r\n", kMain, "server",
                 "<default>"},
        ReadCase{"BracketedNameWithoutPortIsAHeaderInTrust", "[trust]\r\n[::1]=x\r\nhost:21=y\r\n",
                 QStringLiteral("trust"), "host:21", "<default>"},
        ReadCase{"BracketedServerKeyWithBlanksBeforeEquals", "[trust]\r\n[::1]:22 = x\r\n", QStringLiteral("trust"),
                 "[::1]:22", "x"},
        ReadCase{"EmptyFile", "", kMain, "server", "<default>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A section's keys in file order, each as ReadString gives it, the first of equal names only.
TEST(IniReadSection, GivesEveryKeyOfTheSectionInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    writeWholeFile(path, "[main]\r\nserver=x\r\n[trust]\r\nfiles.example.org:21 = \"AB:CD\" \r\n; a note\r\n"
                         "[::1]:22=SHA256:abc\r\nFILES.example.org:21=later\r\n[other]\r\nk=v\r\n");
    const QList<std::pair<QString, QString>> expected = {{QStringLiteral("files.example.org:21"), QStringLiteral("AB:CD")},
                                                         {QStringLiteral("[::1]:22"), QStringLiteral("SHA256:abc")}};
    EXPECT_EQ(TIniFile(path).ReadSectionValues(QStringLiteral("trust")), expected);
    EXPECT_TRUE(TIniFile(path).ReadSectionValues(QStringLiteral("missing")).isEmpty());
}

TEST(IniReadLength, ValueIsCutTo2047Characters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    QByteArray longValue;
    for (int i = 0; i < 3000; ++i)
        longValue += static_cast<char>('a' + i % 26);
    writeWholeFile(path, "[main]\r\nfolder=" + longValue + "\r\nserver=\"" + longValue.left(2047) + "\"\r\n");
    const TIniFile ini(path);

    const QString folder = ini.ReadString(QStringLiteral("main"), QStringLiteral("folder"), QString());
    EXPECT_EQ(folder.size(), 2047);
    EXPECT_EQ(folder, QString::fromLatin1(longValue.left(2047)));
    // The quotes do not count towards the limit.
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("server"), QString()),
              QString::fromLatin1(longValue.left(2047)));
}

TEST(IniReadMissing, NoFileGivesTheDefaultAndCreatesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    EXPECT_EQ(TIniFile(path).ReadString(QStringLiteral("main"), QStringLiteral("server"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_TRUE(TIniFile(path).ReadBool(QStringLiteral("main"), QStringLiteral("guest"), true));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(IniReadMissing, UnreadablePathGivesTheDefault)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    ASSERT_TRUE(QDir().mkdir(path)); // a folder where the file should be: no user can read it as a file
    EXPECT_EQ(TIniFile(path).ReadString(QStringLiteral("main"), QStringLiteral("server"), QStringLiteral("d")),
              QStringLiteral("d"));
    const QString underAFile = dir.filePath(QStringLiteral("plain/setup.ini"));
    writeWholeFile(dir.filePath(QStringLiteral("plain")), "[main]\r\nserver=x\r\n");
    EXPECT_EQ(TIniFile(underAFile).ReadString(QStringLiteral("main"), QStringLiteral("server"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST(IniReadFresh, EveryReadSeesTheFileAsItIsNow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    const TIniFile ini(path);
    writeWholeFile(path, "[main]\r\nserver=one\r\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("server"), QString()), QStringLiteral("one"));
    writeWholeFile(path, "[main]\r\nserver=two\r\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("server"), QString()), QStringLiteral("two"));
}

} // namespace
