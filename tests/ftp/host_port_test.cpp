#include "platform/ftp/host_port.h"

#include <gtest/gtest.h>

namespace {

using namespace ftp;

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
    HostCase{"bracketEmptyPort", "[::1]:", std::nullopt}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

} // namespace
