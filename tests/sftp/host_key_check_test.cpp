// known_hosts as the SFTP transport reads it: which entries count for a host and port, the
// host-key algorithm order they give, and the verdict on a presented key. Hashed names are made
// by OpenSSH's own ssh-keygen -H.
#include "platform/sftp/host_key_check.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using sftp::HostKeyVerdict;
using sftp::KnownKeys;

// Public keys made once with ssh-keygen for these tests.
const QByteArray kEcdsaA = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBK+Qdiqk2JD5r808ZMb8Gl"
                           "/hn7y0Y/hHlXlLfMPpyAYAel8BlwQADUueOUX2C/bw+Z7G9Q2+etuHwV0mnd5h/r0=";
// A second key of kEcdsaA's type, so the tables can tell another key of the same type from a key
// of another type.
const QByteArray kEcdsaB = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBF8iVWwqccOl4bzze0mY6d"
                           "uAKIa+A1i9jx1KKtn3yXs8FjMyQ0NL9EzT9MKlFypUUmXL31/p4N2EOybW668oRD0=";
const QByteArray kEd25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDA3lWKJAakQLNmSt7EfrcEZ6UGzrS1CHtq6FLf1N6Rm";
const QByteArray kRsa =
    "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQCbviNmoCFoLnf9m/3o58zJyJS8FPPjUEwYTYRgz9qriWccmC30ZvycbBrqLmNRPt00he0JTOOSR/"
    "NG1hCLCPZddM/Rw5RxDKMO8YhfyVjN9ffg1ophnN+/IGfOHa8QgBhnFOErFbOY5GzjelW3cSWkBua4T5CYMfqoyZshtyJpfVskWKqM1h0S9m6AjldvV"
    "nf5aQ0ucIn7kk3q6Itkc7vAkFYwiGggb7aZBWmXY4CPc4CirmIXu87O2ajoSOdBarHPyv8bRPmG9XCQzdJLdgRFujTSv1sBcyZm/g8Dg2Borpkm+uK1W"
    "s6lDYdwqmffZInzS3Nl4CjCZkpUp2xwYmJR";

// The key blob of a "type base64" text.
QByteArray blobOf(const QByteArray& key) { return QByteArray::fromBase64(key.split(' ').at(1)); }

// The trailing comment has a space in it, so the key must end at the first space after it. Cases
// that need a line without a comment join the name and the key themselves.
QByteArray line(const QByteArray& names, const QByteArray& key) { return names + ' ' + key + " comment here"; }

struct EntriesCase {
    const char* name;
    QList<QByteArray> lines;
    const char* host;
    quint16 port;
    QList<QByteArray> keys;     // expected, as "type base64"
    QList<QByteArray> revoked;  // expected, as "type base64"
};

void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }

class KnownHostsEntries : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(KnownHostsEntries, ListTheKeysOfTheHostAndPortOnly)
{
    const EntriesCase& c = GetParam();
    const KnownKeys known = sftp::knownKeysIn(c.lines.join('\n') + '\n', QString::fromUtf8(c.host), c.port);
    QList<QByteArray> keys, revoked;
    for (const QByteArray& key : c.keys)
        keys << blobOf(key);
    for (const QByteArray& key : c.revoked)
        revoked << blobOf(key);
    // The lists are compared in order, so keys must come out in the order of their lines. A key
    // both listed and revoked stays in both lists; judgeHostKey() lets the revocation win.
    EXPECT_EQ(known.keys, keys);
    EXPECT_EQ(known.revoked, revoked);
    // What the server presenting each key meets: a revoked one is refused, a listed one goes on.
    for (const QByteArray& key : keys)
        EXPECT_EQ(sftp::judgeHostKey(known, std::nullopt, key),
                  revoked.contains(key) ? HostKeyVerdict::Revoked : HostKeyVerdict::Known);
}

// A comment line of 9002 bytes. The case that uses it puts another overlong line after it, "h"
// with 9000 letters and no key type, and still expects the key of the third line.
const QByteArray kTooLongForLibssh2 = "# " + QByteArray(9000, 'x');

// A port other than 22 is looked up as "[h]:2222" and port 22 as plain "h", so the same two lines
// give kEcdsaA for 2222 and kEcdsaB for 22, and "[h]:22" is not found for port 22. A negated name
// drops its whole line although a wildcard there matches. Lines that cannot be read cost only
// themselves: the keys around them still count. A "@revoked" line fills revoked and not keys, for
// matching hosts only; lines with other markers give nothing. The marker itself is no host name,
// which looking up "@revoked" shows.
INSTANTIATE_TEST_SUITE_P(
    Table, KnownHostsEntries,
    ::testing::Values(
        EntriesCase{"plainName", {line("files.example.org", kEcdsaA)}, "files.example.org", 22, {kEcdsaA}, {}},
        EntriesCase{"otherHostNotListed", {line("other.example.org", kEcdsaA)}, "files.example.org", 22, {}, {}},
        EntriesCase{"nameInCapitalsInTheFile", {line("Files.Example.ORG", kEcdsaA)}, "files.example.org", 22, {kEcdsaA}, {}},
        EntriesCase{"nameTypedInCapitals", {line("files.example.org", kEcdsaA)}, "FILES.example.Org", 22, {kEcdsaA}, {}},
        EntriesCase{"everyKeyTypeCounts",
                    {line("h", kEcdsaA), line("h", kEd25519), line("h", kRsa)}, "h", 22, {kEcdsaA, kEd25519, kRsa}, {}},
        EntriesCase{"listOfNames", {line("a,h,b", kEcdsaA)}, "h", 22, {kEcdsaA}, {}},
        EntriesCase{"otherPortIsBracketed", {line("[h]:2222", kEcdsaA), line("h", kEcdsaB)}, "h", 2222, {kEcdsaA}, {}},
        EntriesCase{"port22IsThePlainName", {line("[h]:2222", kEcdsaA), line("h", kEcdsaB)}, "h", 22, {kEcdsaB}, {}},
        EntriesCase{"bracketedPort22IsNotUsed", {line("[h]:22", kEcdsaA)}, "h", 22, {}, {}},
        EntriesCase{"ipv6WithPort", {line("[::1]:2222", kEcdsaA), line("::1", kEcdsaB)}, "::1", 2222, {kEcdsaA}, {}},
        EntriesCase{"wildcards", {line("*.example.org", kEcdsaA), line("f?les.example.org", kEcdsaB)},
                    "files.example.org", 22, {kEcdsaA, kEcdsaB}, {}},
        EntriesCase{"wildcardWithPort", {line("[*.example.org]:2222", kEcdsaA)}, "files.example.org", 2222, {kEcdsaA}, {}},
        EntriesCase{"negatedNameExcludesTheLine", {line("*.example.org,!files.example.org", kEcdsaA)},
                    "files.example.org", 22, {}, {}},
        EntriesCase{"corruptLinesAreSkippedAlone",
                    {"h ssh-ed25519 AAAA!!not-base64", line("h", kEcdsaA), "h ecdsa-sha2-nistp256", "garbage",
                     line("h", kEcdsaB)},
                    "h", 22, {kEcdsaA, kEcdsaB}, {}},
        EntriesCase{"ssh1LineIsSkipped", {"h 2048 65537 1234567890123456789", line("h", kEcdsaA)}, "h", 22, {kEcdsaA}, {}},
        EntriesCase{"typeTheKeyContradictsIsSkipped", {"h ssh-ed25519 " + kEcdsaA.split(' ').at(1), line("h", kEcdsaB)},
                    "h", 22, {kEcdsaB}, {}},
        EntriesCase{"longLineDoesNotEndTheFile", {kTooLongForLibssh2, "h " + QByteArray(9000, 'A'), line("h", kEcdsaA)},
                    "h", 22, {kEcdsaA}, {}},
        EntriesCase{"commentsBlanksAndCarriageReturns", {"# h " + kEcdsaB, "", "   ", line("h", kEcdsaA) + '\r'}, "h", 22,
                    {kEcdsaA}, {}},
        EntriesCase{"crLfLineWithoutComment", {"h " + kEcdsaA + '\r'}, "h", 22, {kEcdsaA}, {}},
        EntriesCase{"crLfRevokedLineWithoutComment", {"@revoked h " + kEcdsaA + '\r', line("h", kEcdsaA) + '\r'}, "h", 22,
                    {kEcdsaA}, {kEcdsaA}},
        EntriesCase{"revokedForTheHost", {"@revoked * " + kEcdsaA, line("h", kEcdsaA)}, "h", 22, {kEcdsaA}, {kEcdsaA}},
        EntriesCase{"revokedForAnotherHost", {"@revoked other " + kEcdsaA, line("h", kEcdsaA)}, "h", 22, {kEcdsaA}, {}},
        EntriesCase{"revokedIsNoHostName", {"@revoked h " + kEcdsaA}, "@revoked", 22, {}, {}},
        EntriesCase{"certAuthorityIgnored", {"@cert-authority h " + kEcdsaA, "@other h " + kEcdsaB}, "h", 22, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Hashed names as ssh-keygen -H writes them: the plain name, a name with a port, a name in
// capitals (ssh-keygen hashes it as written; the lookup uses lower case, so it is not found,
// as with ssh).
TEST(KnownHostsHashed, HashedNamesMatchTheLowerCaseNameAndPort)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.path();
    const QString path = QDir(folder).filePath(QStringLiteral("known_hosts"));
    // All three names are in clear text here. ssh-keygen then replaces them in the file itself, so
    // the text must be read after it has run.
    writeWholeFile(path, line("files.example.org", kEcdsaA) + '\n' + line("[files.example.org]:2222", kEcdsaB) + '\n'
                             + line("h", kEd25519) + '\n');
    runTool(QLatin1String(SshdServer::kSshKeygen), {QStringLiteral("-H"), QStringLiteral("-f"), path});
    const QByteArray text = readWholeFile(path);
    // Were a name still readable, the lookups below could succeed by plain comparison and prove
    // nothing about hashes.
    ASSERT_FALSE(text.contains("example")) << text.toStdString();
    ASSERT_TRUE(text.startsWith("|1|")) << text.toStdString();

    // The port is part of what was hashed, so one host name finds kEcdsaA with 22 and kEcdsaB with
    // 2222.
    EXPECT_EQ(sftp::knownKeysIn(text, QStringLiteral("files.example.org"), 22).keys, QList{blobOf(kEcdsaA)});
    // A hash cannot be compared without regard to case, so the typed name has to be lowered before
    // it is hashed.
    EXPECT_EQ(sftp::knownKeysIn(text, QStringLiteral("Files.Example.ORG"), 22).keys, QList{blobOf(kEcdsaA)});
    EXPECT_EQ(sftp::knownKeysIn(text, QStringLiteral("files.example.org"), 2222).keys, QList{blobOf(kEcdsaB)});
    EXPECT_EQ(sftp::knownKeysIn(text, QStringLiteral("h"), 22).keys, QList{blobOf(kEd25519)});
    EXPECT_TRUE(sftp::knownKeysIn(text, QStringLiteral("other.example.org"), 22).keys.isEmpty());
    // A hashed field with a broken hash is skipped, not the lines after it.
    const QByteArray broken = "|1|AAAA|BBBB " + kEcdsaB + '\n' + text;
    // The broken line comes first, so the key of "h" is found only if reading goes on after it.
    // AAAA and BBBB decode to three bytes each, where a SHA-1 hash has twenty.
    EXPECT_EQ(sftp::knownKeysIn(broken, QStringLiteral("h"), 22).keys, QList{blobOf(kEd25519)});
}

TEST(KnownHostsFile, MissingFileKnowsNothingAndUnreadableFileEndsTheAttemptNamingIt)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.path();
    // A missing file gives empty keys and no exception, unlike the folder below, which exists but
    // cannot be read.
    EXPECT_TRUE(sftp::readKnownKeys(QDir(folder).filePath(QStringLiteral("missing")), QStringLiteral("h"), 22).keys.isEmpty());

    const QString path = QDir(folder).filePath(QStringLiteral("known_hosts"));
    writeWholeFile(path, line("h", kEcdsaA) + '\n');
    EXPECT_EQ(sftp::readKnownKeys(path, QStringLiteral("h"), 22).keys, QList{blobOf(kEcdsaA)});

    // A folder where the file should be cannot be read, as root too.
    const QString notAFile = QDir(folder).filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(notAFile));
    try {
        sftp::readKnownKeys(notAFile, QStringLiteral("h"), 22);
        FAIL() << "read a folder as known_hosts";
    } catch (const sftp::KnownHostsUnreadable& error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("The known_hosts file %1 cannot be read: ").arg(notAFile)))
            << error.Message().toStdString();
        // The error counts as a refusal although the cause is a local file.
        EXPECT_TRUE(error.serverRefused());
    }
}

// In SSH the client's order decides which type of host key a server with several presents. Asking
// first for a listed type keeps such a server from presenting an unlisted one, which
// judgeHostKey() would call Differs although nothing changed.
TEST(HostKeyAlgorithms, KeyTypesListedForTheServerComeFirst)
{
    const auto order = [](const QList<QByteArray>& keys) {
        KnownKeys known;
        for (const QByteArray& key : keys)
            known.keys << blobOf(key);
        return sftp::hostKeyAlgorithms(known);
    };
    const QByteArray usual =
        "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
    EXPECT_EQ(order({}), usual);
    EXPECT_EQ(order({kEcdsaA}),
              "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa");
    // One RSA key moves three names, as the rsa-sha2 signatures and ssh-rsa use the same type of
    // key. kRsa is listed first but ECDSA still leads: the moved names keep their usual order,
    // whatever the order of the entries.
    EXPECT_EQ(order({kRsa, kEcdsaA}),
              "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521");
    // Ed25519 and nistp256 lead the usual order already, so moving them changes nothing.
    EXPECT_EQ(order({kEd25519, kEcdsaA}), usual);
    // Revoked keys do not pull their type forward.
    KnownKeys revokedOnly;
    // The list of good keys stays empty. If this entry counted, the result would be the one
    // expected for kEcdsaA above.
    revokedOnly.revoked << blobOf(kEcdsaA);
    EXPECT_EQ(sftp::hostKeyAlgorithms(revokedOnly), usual);
}

struct VerdictCase {
    const char* name;
    QList<QByteArray> known;
    QList<QByteArray> revoked;
    std::optional<QByteArray> trusted;  // the key whose fingerprint the settings trust
    QByteArray presented;
    HostKeyVerdict verdict;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class HostKeyVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(HostKeyVerdicts, KnownHostsDecidesThenTheSettingsThenTheUser)
{
    const VerdictCase& c = GetParam();
    KnownKeys known;
    for (const QByteArray& key : c.known)
        known.keys << blobOf(key);
    for (const QByteArray& key : c.revoked)
        known.revoked << blobOf(key);
    // No value means that the settings hold nothing for the server, which is not the same as a
    // fingerprint that does not match: with no keys listed the first gives Unknown, the second
    // Differs.
    std::optional<QString> trusted;
    if (c.trusted)
        trusted = sftp::keyFingerprint(blobOf(*c.trusted));
    EXPECT_EQ(sftp::judgeHostKey(known, trusted, blobOf(c.presented)), c.verdict);
}

// The verdicts follow a fixed order. A revoked key is refused even when it is listed and trusted.
// Then, if a key is listed for the host, the list alone decides: the presented key is Known or
// Differs, also when only another type is listed, and the settings do not count. With no listed
// keys the trusted fingerprint decides in the same way, and without one the answer is Unknown.
// Revoking kEcdsaB does not count as listing a key, so kEcdsaA is then Unknown and not Differs.
INSTANTIATE_TEST_SUITE_P(
    Table, HostKeyVerdicts,
    ::testing::Values(
        VerdictCase{"listed", {kEcdsaA}, {}, std::nullopt, kEcdsaA, HostKeyVerdict::Known},
        VerdictCase{"oneOfSeveralTypes", {kEd25519, kEcdsaA}, {}, std::nullopt, kEcdsaA, HostKeyVerdict::Known},
        VerdictCase{"otherKeySameType", {kEcdsaB}, {}, std::nullopt, kEcdsaA, HostKeyVerdict::Differs},
        VerdictCase{"otherTypeOnlyListed", {kEcdsaA}, {}, std::nullopt, kEd25519, HostKeyVerdict::Differs},
        VerdictCase{"mismatchOutweighsTheSettings", {kEcdsaB}, {}, kEcdsaA, kEcdsaA, HostKeyVerdict::Differs},
        VerdictCase{"matchOutweighsOtherSetting", {kEcdsaA}, {}, kEcdsaB, kEcdsaA, HostKeyVerdict::Known},
        VerdictCase{"settingsAlone", {}, {}, kEd25519, kEd25519, HostKeyVerdict::Known},
        VerdictCase{"settingsOtherKey", {}, {}, kEcdsaB, kEd25519, HostKeyVerdict::Differs},
        VerdictCase{"revokedOutweighsAMatch", {kEcdsaA}, {kEcdsaA}, kEcdsaA, kEcdsaA, HostKeyVerdict::Revoked},
        VerdictCase{"revokedAlone", {}, {kEcdsaA}, std::nullopt, kEcdsaA, HostKeyVerdict::Revoked},
        VerdictCase{"otherKeyRevoked", {}, {kEcdsaB}, std::nullopt, kEcdsaA, HostKeyVerdict::Unknown},
        VerdictCase{"nothing", {}, {}, std::nullopt, kEcdsaA, HostKeyVerdict::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostKeyFingerprint, IsWhatSshKeygenShows)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.path();
    const QString path = QDir(folder).filePath(QStringLiteral("key.pub"));
    writeWholeFile(path, kEd25519 + '\n');
    // ssh-keygen -l prints the key size, the fingerprint, the comment and the type, parted by
    // spaces. Section 1 is the second field, "SHA256:" included, so keyFingerprint() must return
    // that prefix too.
    const QString listed = runTool(QLatin1String(SshdServer::kSshKeygen),
                                   {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"), path});
    EXPECT_EQ(listed.section(QLatin1Char(' '), 1, 1), sftp::keyFingerprint(blobOf(kEd25519)));
    // The type is read from inside the blob, since blobOf() has dropped the text before the
    // base64.
    EXPECT_EQ(sftp::keyTypeOf(blobOf(kRsa)), QByteArray("ssh-rsa"));
    // The length field says 0x50, or 80 bytes, but only the three of "ssh" follow, so no type is
    // returned. The size 7 is given because the text starts with zero bytes, where a plain C
    // string would end at once.
    EXPECT_TRUE(sftp::keyTypeOf(QByteArray("\0\0\0\x50ssh", 7)).isEmpty());
}

} // namespace
