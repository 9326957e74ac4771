#include "platform/transport/host_port.h"

#include <gtest/gtest.h>

namespace {

using namespace transport;

struct HostCase {
    const char* name;
    const char* typed;
    std::optional<HostAndPort> expected;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.typed; }

class FtpHostPort : public ::testing::TestWithParam<HostCase> {};

TEST_P(FtpHostPort, SplitsHostAndPort)
{
    const HostCase& c = GetParam();
    EXPECT_EQ(parseHostAndPort(QString::fromUtf8(c.typed), 21), c.expected);
}

HostAndPort hp(const char* host, quint16 port) { return HostAndPort{QString::fromUtf8(host), port}; }
HostAndPort tls(const char* host, quint16 port) { return HostAndPort{QString::fromUtf8(host), port, true}; }
HostAndPort sftp(const char* host, quint16 port) { return HostAndPort{QString::fromUtf8(host), port, false, true}; }

INSTANTIATE_TEST_SUITE_P(Table, FtpHostPort, ::testing::Values(
    HostCase{"name", "ftp.tervask.ru", hp("ftp.tervask.ru", 21)},
    HostCase{"nameWithPort", "ftp.tervask.ru:2121", hp("ftp.tervask.ru", 2121)},
    HostCase{"ipv4", "192.0.2.7", hp("192.0.2.7", 21)},
    HostCase{"ipv4WithPort", "192.0.2.7:65535", hp("192.0.2.7", 65535)},
    HostCase{"bracketedV6WithPort", "[2001:db8::7]:2121", hp("2001:db8::7", 2121)},
    HostCase{"bracketedV6", "[::1]", hp("::1", 21)},
    HostCase{"bareV6", "2001:db8::7", hp("2001:db8::7", 21)},
    HostCase{"bareV6LoopbackIsNotHostAndPort", "::1", hp("::1", 21)},
    HostCase{"cyrillicName", "сервер.рф:21", hp("сервер.рф", 21)},
    HostCase{"empty", "", std::nullopt},
    HostCase{"emptyPort", "host:", std::nullopt},
    HostCase{"portZero", "host:0", std::nullopt},
    HostCase{"portTooBig", "host:65536", std::nullopt},
    HostCase{"portWithLetters", "host:21a", std::nullopt},
    HostCase{"portWithSign", "host:+21", std::nullopt},
    HostCase{"noHostBeforePort", ":21", std::nullopt},
    HostCase{"emptyBrackets", "[]:21", std::nullopt},
    HostCase{"unclosedBracket", "[::1:21", std::nullopt},
    HostCase{"junkAfterBracket", "[::1]21", std::nullopt},
    HostCase{"bracketEmptyPort", "[::1]:", std::nullopt},
    // Schemes: "ftpes://" asks for explicit TLS, "ftp://" is the plain dialogue.
    HostCase{"ftpesName", "ftpes://ftp.tervask.ru", tls("ftp.tervask.ru", 21)},
    HostCase{"ftpesNameWithPort", "ftpes://ftp.tervask.ru:2121", tls("ftp.tervask.ru", 2121)},
    HostCase{"ftpesIpv4", "ftpes://127.0.0.1:990", tls("127.0.0.1", 990)},
    HostCase{"ftpesBracketedV6WithPort", "ftpes://[2001:db8::7]:2121", tls("2001:db8::7", 2121)},
    HostCase{"ftpesBareV6", "ftpes://2001:db8::7", tls("2001:db8::7", 21)},
    HostCase{"ftpesUpperCaseScheme", "FTPES://Host.Example:21", tls("Host.Example", 21)},
    HostCase{"ftpesTrailingSlash", "ftpes://host/", tls("host", 21)},
    HostCase{"ftpName", "ftp://ftp.tervask.ru", hp("ftp.tervask.ru", 21)},
    HostCase{"ftpNameWithPort", "ftp://ftp.tervask.ru:2121", hp("ftp.tervask.ru", 2121)},
    HostCase{"ftpMixedCaseScheme", "Ftp://[::1]:21", hp("::1", 21)},
    HostCase{"ftpesNothingAfter", "ftpes://", std::nullopt},
    HostCase{"ftpesOnlySlash", "ftpes:///", std::nullopt},
    HostCase{"ftpesBadPort", "ftpes://host:0", std::nullopt},
    HostCase{"ftpesPath", "ftpes://host/upload", std::nullopt},
    HostCase{"ftpesUser", "ftpes://user@host", std::nullopt},
    HostCase{"ftpUserAndPassword", "ftp://user:secret@host", std::nullopt},
    // Without a scheme too: "user:secret@host:21" would otherwise pass as a bare IPv6 address
    // and reach the name lookup and its log line.
    HostCase{"userAndPasswordWithPort", "user:secret@host:21", std::nullopt},
    HostCase{"userWithoutScheme", "user@host", std::nullopt},
    HostCase{"atInsideBrackets", "[::1@x]:21", std::nullopt},
    HostCase{"ftpesTwice", "ftpes://ftpes://host", std::nullopt},
    HostCase{"implicitTlsSchemeIsNotAHost", "ftps://host", std::nullopt},
    HostCase{"schemeWithoutSlashes", "ftpes:host", std::nullopt},
    // "sftp://" takes SSH's port 22 by default, whatever the FTP default is.
    HostCase{"sftpName", "sftp://ftp.tervask.ru", sftp("ftp.tervask.ru", 22)},
    HostCase{"sftpNameWithPort", "sftp://ftp.tervask.ru:2222", sftp("ftp.tervask.ru", 2222)},
    HostCase{"sftpBracketedV6WithPort", "sftp://[::1]:2222", sftp("::1", 2222)},
    HostCase{"sftpBracketedV6", "sftp://[2001:db8::7]", sftp("2001:db8::7", 22)},
    HostCase{"sftpUpperCaseSchemeAndSlash", "SFTP://host/", sftp("host", 22)},
    HostCase{"sftpNothingAfter", "sftp://", std::nullopt},
    HostCase{"sftpPath", "sftp://host/upload", std::nullopt},
    HostCase{"sftpUserAndPassword", "sftp://user:secret@host", std::nullopt},
    HostCase{"sftpThenFtpes", "sftp://ftpes://host", std::nullopt}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    const char* typed;
    const char* shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.typed; }

class FtpServerTextMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(FtpServerTextMask, HidesOnlyThePassword)
{
    const MaskCase& c = GetParam();
    const QString shown = maskServerPassword(QString::fromUtf8(c.typed));
    EXPECT_EQ(shown, QString::fromUtf8(c.shown));
    // Rows whose password is "secret" check that it is nowhere in the shown text.
    if (QByteArray(c.typed).contains("secret")) {
        EXPECT_FALSE(shown.contains(QStringLiteral("secret")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FtpServerTextMask, ::testing::Values(
    MaskCase{"ftpUserAndPassword", "ftp://user:secret@host", "ftp://user:***@host"},
    MaskCase{"ftpesWithPort", "ftpes://user:secret@host:2121", "ftpes://user:***@host:2121"},
    MaskCase{"upperCaseScheme", "FTPES://user:secret@[::1]:21", "FTPES://user:***@[::1]:21"},
    MaskCase{"noScheme", "user:secret@host:21", "user:***@host:21"},
    MaskCase{"passwordWithAt", "ftp://user:se@cret@host", "ftp://user:***@host"},
    MaskCase{"passwordWithColon", "ftp://user:sec:ret@host", "ftp://user:***@host"},
    MaskCase{"emptyPassword", "ftp://user:@host", "ftp://user:***@host"},
    MaskCase{"emptyUser", "ftp://:secret@host", "ftp://:***@host"},
    MaskCase{"cyrillicPassword", "ftp://пользователь:секрет@сервер.рф", "ftp://пользователь:***@сервер.рф"},
    MaskCase{"userWithoutPassword", "ftp://user@host", "ftp://user@host"},
    MaskCase{"userWithoutPasswordPortAfter", "ftp://user@host:21", "ftp://user@host:21"},
    MaskCase{"noUserPart", "ftp://host:21", "ftp://host:21"},
    MaskCase{"bareHostAndPort", "host:99999", "host:99999"},
    MaskCase{"bracketedV6", "[::1]x", "[::1]x"},
    MaskCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
