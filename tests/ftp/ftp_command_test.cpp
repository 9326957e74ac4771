/*
 * Checks the text side of FTP without any connection: which arguments may enter a command, how an
 * address and port are written for PORT, and what is read from server replies. The reply parsers
 * return an optional, and their tables pair a reply text with the expected value, or with nullopt
 * where nothing usable may be found. Each table feeds a parameterised suite that takes its test
 * names from the rows and prints a row as its reply text. The last test covers the wording of
 * socket errors.
 */
#include "platform/ftp/ftp_command.h"
#include "platform/transport/id_exception.h"

#include <gtest/gtest.h>

namespace {

using namespace ftp;

TEST(FtpCommand, ArgumentsWithLineBreaksOrNulAreRefused)
{
    // An FTP command ends at its line break, so the first entry would reach the server as two
    // commands. A lone CR, a lone LF, a NUL and a break at the very end must be refused as well.
    const QString unsafe[] = {
        QStringLiteral("name\r\nDELE other"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
        QString(QChar(u'\0')) + QStringLiteral("x"), QStringLiteral("end\n"),
    };
    for (const QString& argument : unsafe) {
        EXPECT_FALSE(isSafeCommandArgument(argument)) << argument.toStdString();
        EXPECT_THROW(requireSafeCommandArgument(QStringLiteral("STOR"), argument), EIdUnsafeArgument);
    }
    // Only line breaks and NUL are refused: an empty argument, Cyrillic letters, a tab and a
    // leading blank all pass.
    for (const QString& argument : {QString(), QStringLiteral("файл 1.zip"), QStringLiteral("a\tb"), QStringLiteral(" lead")})
        EXPECT_TRUE(isSafeCommandArgument(argument)) << argument.toStdString();
}

TEST(FtpCommand, UnsafeArgumentMessageNamesTheVerbOnly)
{
    // The message has to be inspected, so the exception is caught by hand; FAIL() covers a call
    // that returns normally.
    try {
        requireSafeCommandArgument(QStringLiteral("PASS"), QStringLiteral("secret\r\nDELE x"));
        FAIL() << "not refused";
    } catch (const EIdUnsafeArgument& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("PASS")));
        // The argument of PASS is the password, so the message must not repeat it.
        EXPECT_FALSE(e.Message().contains(QLatin1String("secret")));
    }
}

TEST(FtpCommand, PortArgumentSplitsThePortIntoHighAndLowByte)
{
    // The port is split as high * 256 + low: 20021 = 78 * 256 + 53. A port below 256 still gets
    // its high byte, written as 0.
    EXPECT_EQ(portArgument({127, 0, 0, 1}, 20021), QStringLiteral("127,0,0,1,78,53"));
    EXPECT_EQ(portArgument({192, 168, 10, 254}, 255), QStringLiteral("192,168,10,254,0,255"));
    EXPECT_EQ(portArgument({10, 0, 0, 2}, 65535), QStringLiteral("10,0,0,2,255,255"));
    EXPECT_EQ(portArgument({10, 0, 0, 2}, 256), QStringLiteral("10,0,0,2,1,0"));
}

struct PasvCase {
    // Becomes part of the test name, so it must be unique in its table and use only letters,
    // digits and underscores.
    const char* name;
    const char* text; // the 227 reply's text after the code
    std::optional<PassiveTarget> expected;
};

// GoogleTest finds this overload through the namespace of PasvCase, so the two must stay in the
// same one.
void PrintTo(const PasvCase& c, std::ostream* os) { *os << c.text; }

class FtpPasvReply : public ::testing::TestWithParam<PasvCase> {};

TEST_P(FtpPasvReply, TakesAddressAndPort)
{
    const PasvCase& c = GetParam();
    const std::optional<PassiveTarget> parsed = parsePasvReply(QString::fromUtf8(c.text));
    // Stops on a mismatch, so c.expected surely holds a value when it is dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->address, c.expected->address);
        EXPECT_EQ(parsed->port, c.expected->port);
    }
}

PassiveTarget pasv(std::array<std::uint8_t, 4> address, quint16 port) { return PassiveTarget{address, port}; }

// Numbers are decimal even with leading zeros: 010 is 10. The first group of six counts, so
// "1,2,3,4,1,0" gives port 1 * 256 + 0 = 256 and the nines after it are ignored. A number above
// 255, port 0, blanks between the numbers and digits outside ASCII make the reply unusable.
INSTANTIATE_TEST_SUITE_P(Table, FtpPasvReply, ::testing::Values(
    PasvCase{"parenthesised", "Entering Passive Mode (127,0,0,1,78,53).", pasv({127, 0, 0, 1}, 20021)},
    PasvCase{"withoutParentheses", "Entering Passive Mode 10,0,0,2,255,255", pasv({10, 0, 0, 2}, 65535)},
    PasvCase{"leadingZeros", "=(192,168,010,254,000,255)", pasv({192, 168, 10, 254}, 255)},
    PasvCase{"textAfter", "Passive (1,2,3,4,1,0) now; 9,9,9,9,9,9", pasv({1, 2, 3, 4}, 256)},
    PasvCase{"numberAbove255", "Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
    PasvCase{"portZero", "Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
    PasvCase{"fiveNumbers", "Entering Passive Mode (127,0,0,1,78)", std::nullopt},
    PasvCase{"blanksBetween", "Entering Passive Mode (127, 0, 0, 1, 78, 53)", std::nullopt},
    PasvCase{"arabicIndicDigits", "Entering Passive Mode (\u0661,\u0662,\u0663,\u0664,\u0665,\u0666)", std::nullopt},
    PasvCase{"fullwidthDigitInPort", "Entering Passive Mode (127,0,0,1,\uFF17,53)", std::nullopt},
    PasvCase{"empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<PasvCase>& info) { return std::string(info.param.name); });

struct EpsvCase {
    const char* name;
    const char* text; // the 229 reply's text after the code
    std::optional<quint16> expected;
};

void PrintTo(const EpsvCase& c, std::ostream* os) { *os << c.text; }

class FtpEpsvReply : public ::testing::TestWithParam<EpsvCase> {};

TEST_P(FtpEpsvReply, TakesThePort)
{
    const EpsvCase& c = GetParam();
    // Comparing the optionals covers both outcomes: two empty ones are equal, and an empty one
    // never equals a port.
    EXPECT_EQ(parseEpsvReply(QString::fromUtf8(c.text)), c.expected);
}

// The same delimiter must stand three times before the port and once after it; "!" will do, a
// blank will not. 00021 is read as 21, while 65536 and 100000 exceed the port range.
INSTANTIATE_TEST_SUITE_P(Table, FtpEpsvReply, ::testing::Values(
    EpsvCase{"bars", "Entering Extended Passive Mode (|||6446|)", quint16(6446)},
    EpsvCase{"otherDelimiter", "Entering Extended Passive Mode (!!!65535!)", quint16(65535)},
    EpsvCase{"leadingZeros", "(|||00021|)", quint16(21)},
    EpsvCase{"mixedDelimiters", "Entering Extended Passive Mode (|!|6446|)", std::nullopt},
    EpsvCase{"portZero", "Entering Extended Passive Mode (|||0|)", std::nullopt},
    EpsvCase{"portTooBig", "Entering Extended Passive Mode (|||65536|)", std::nullopt},
    EpsvCase{"sixDigits", "Entering Extended Passive Mode (|||100000|)", std::nullopt},
    EpsvCase{"noPort", "Entering Extended Passive Mode (||||)", std::nullopt},
    EpsvCase{"withAddress", "Entering Extended Passive Mode (|2|::1|6446|)", std::nullopt},
    EpsvCase{"arabicIndicDigits", "Entering Extended Passive Mode (|||\u0666\u0664\u0664\u0666|)", std::nullopt},
    EpsvCase{"blankDelimiter", "Entering Extended Passive Mode (   6446 )", std::nullopt},
    EpsvCase{"empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<EpsvCase>& info) { return std::string(info.param.name); });

struct StoredNameCase {
    const char* name;
    const char* text; // a reply's text as FtpReply::text() gives it: lines after their codes, CR LF each
    std::optional<QString> expected;
};

void PrintTo(const StoredNameCase& c, std::ostream* os) { *os << c.text; }

class FtpStoredName : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(FtpStoredName, TakesThePlainNameTheServerChose)
{
    const StoredNameCase& c = GetParam();
    EXPECT_EQ(parseStoredName(QString::fromUtf8(c.text)), c.expected);
}

// A name follows "FILE: " at the start of a line, in capitals, or stands in a closed "(unique file
// name:...)", where a leading blank is dropped. Names with a slash or backslash are passed over
// and the search goes on, so "/x/a.bin" followed by "b.bin" gives b.bin.
INSTANTIATE_TEST_SUITE_P(Table, FtpStoredName, ::testing::Values(
    // The go-ahead as the test servers send it.
    StoredNameCase{"fileLine", "FILE: STOU.1\r\n", QStringLiteral("STOU.1")},
    StoredNameCase{"fileLineOfAMultiLineReply", "FILE: pureftpd.6b245137.a9.0000\r\nConnecting to port 48119\r\n",
                   QStringLiteral("pureftpd.6b245137.a9.0000")},
    StoredNameCase{"blanksInsideTheName", "FILE: my file.bin\r\n", QStringLiteral("my file.bin")},
    // The final reply of servers that name the file there.
    StoredNameCase{"uniqueFileName", "Transfer complete (unique file name:FTP0042.TMP).\r\n", QStringLiteral("FTP0042.TMP")},
    StoredNameCase{"uniqueFileNameWithBlank", "Transfer complete (unique file name: a.bin)\r\n", QStringLiteral("a.bin")},
    // Nothing to go on.
    StoredNameCase{"openingData", "Opening BINARY mode data connection.\r\n", std::nullopt},
    StoredNameCase{"transferComplete", "Transfer complete.\r\n", std::nullopt},
    StoredNameCase{"fileNotAtTheLineStart", "Ok to send data. FILE: a.bin\r\n", std::nullopt},
    StoredNameCase{"lowerCaseFile", "file: a.bin\r\n", std::nullopt},
    StoredNameCase{"emptyName", "FILE: \r\n", std::nullopt},
    StoredNameCase{"uniqueFileNameUnclosed", "Transfer complete (unique file name:a.bin\r\n", std::nullopt},
    StoredNameCase{"uniqueFileNameEmpty", "Transfer complete (unique file name:)\r\n", std::nullopt},
    // A path does not say the file is in the current folder.
    StoredNameCase{"absolutePath", "FILE: /upload/STOU.1\r\n", std::nullopt},
    StoredNameCase{"relativePath", "FILE: sub/STOU.1\r\n", std::nullopt},
    StoredNameCase{"windowsPath", "Transfer complete (unique file name:C:\\ftp\\a.bin)\r\n", std::nullopt},
    // The first line that names one counts.
    StoredNameCase{"pathThenName", "FILE: /x/a.bin\r\nFILE: b.bin\r\n", QStringLiteral("b.bin")},
    StoredNameCase{"empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<StoredNameCase>& info) { return std::string(info.param.name); });

TEST(FtpSocketError, MessageShapeAndTexts)
{
    // The errno number differs between platforms, so it is filled in from the constant.
    EXPECT_EQ(EIdSocketError(ECONNREFUSED).Message(), QStringLiteral("Socket Error # %1\r\nConnection refused.").arg(ECONNREFUSED));
    EXPECT_EQ(EIdSocketError(socket_error::HostNotFound).Message(), QStringLiteral("Socket Error # 11001\r\nHost not found."));
    EXPECT_EQ(transport::socketErrorText(ECONNRESET), QStringLiteral("Connection reset by peer."));
    EXPECT_EQ(transport::socketErrorText(ETIMEDOUT), QStringLiteral("Connection timed out."));
    // A number without its own entry still gives a sentence.
    EXPECT_TRUE(transport::socketErrorText(ENOSPC).endsWith(QLatin1Char('.')));
}

} // namespace
