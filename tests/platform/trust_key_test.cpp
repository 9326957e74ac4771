// The name a server is trusted under: one per server however its host was typed, the same for
// FTPS and SFTP, and the names a settings file already holds read as the same name.
#include "platform/transport/trust_key.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    // Becomes the end of the test's name through the lambda below the table, so it must be unique
    // there and hold only letters, digits and underscores.
    const char* name;
    QString host;
    quint16 port;
    QString key;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase; without it a failure would print the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TrustKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TrustKey, OneNamePerServer)
{
    EXPECT_EQ(transport::trustKey(GetParam().host, GetParam().port), GetParam().key);
}

// A host with colons gets brackets, which keep the port's colon distinct: ::1 with 22 gives
// [::1]:22. Zz::Q is no valid address, yet it is bracketed and lowered all the same. The two
// Cyrillic hosts differ in case and final dot but must encode to the same xn-- name.
INSTANTIATE_TEST_SUITE_P(
    Hosts, TrustKey,
    ::testing::Values(
        KeyCase{"PlainName", "files.example.org", 21, "files.example.org:21"},
        KeyCase{"Capitals", "Files.Example.ORG", 21, "files.example.org:21"},
        KeyCase{"FinalDot", "files.example.org.", 990, "files.example.org:990"},
        KeyCase{"InternationalName", QString::fromUtf8("пример.рф"), 21, "xn--e1afmkfd.xn--p1ai:21"},
        KeyCase{"InternationalNameInCapitals", QString::fromUtf8("ПРИМЕР.РФ."), 22, "xn--e1afmkfd.xn--p1ai:22"},
        KeyCase{"IPv4", "192.0.2.7", 2121, "192.0.2.7:2121"},
        KeyCase{"IPv6Loopback", "::1", 22, "[::1]:22"},
        KeyCase{"IPv6LoopbackLongForm", "0::1", 22, "[::1]:22"},
        KeyCase{"IPv6FullForm", "2001:0DB8:0000:0000:0000:0000:0000:0007", 21, "[2001:db8::7]:21"},
        KeyCase{"NotAnAddressKeptInLowerCase", "Zz::Q", 21, "[zz::q]:21"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredCase {
    const char* name;
    QString stored;
    // Is nullopt where the stored text must be refused rather than completed with a default.
    std::optional<QString> key;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredTrustKey : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredTrustKey, ReadsAsTheServersName)
{
    EXPECT_EQ(transport::trustKeyOf(GetParam().stored), GetParam().key);
}

// Ports run from 1 to 65535, so 0 and 65536 sit just outside the range. Without brackets, ::1:22
// is itself a valid IPv6 address, so its last group can't be told from a port.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredTrustKey,
    ::testing::Values(
        StoredCase{"AsWritten", "host:22", QStringLiteral("host:22")},
        StoredCase{"Capitals", "Host:22", QStringLiteral("host:22")},
        StoredCase{"IPv6", "[0::1]:21", QStringLiteral("[::1]:21")},
        StoredCase{"InternationalName", QString::fromUtf8("Пример.рф:990"), QStringLiteral("xn--e1afmkfd.xn--p1ai:990")},
        StoredCase{"AceKept", "xn--e1afmkfd.xn--p1ai:990", QStringLiteral("xn--e1afmkfd.xn--p1ai:990")},
        StoredCase{"NoPort", "host", std::nullopt},
        StoredCase{"EmptyPort", "host:", std::nullopt},
        StoredCase{"PortZero", "host:0", std::nullopt},
        StoredCase{"PortTooBig", "host:65536", std::nullopt},
        StoredCase{"PortNotANumber", "host:ssh", std::nullopt},
        StoredCase{"IPv6WithoutBrackets", "::1:22", std::nullopt},
        StoredCase{"IPv6WithoutPort", "[::1]", std::nullopt},
        StoredCase{"NoHost", ":22", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
