// Host keys against a real sshd that holds two (ed25519 and ECDSA) and shows the one the client
// asks for first: what known_hosts lists for the server decides without a question, whatever
// its key types, its bad lines, the case of the name or the settings; nothing about the account
// goes out before the key is accepted.
#include "sftp/sftp_fixture.h"

#include "support/server_process.h"

#include <functional>

namespace {

// Each outcome but Connects ends in a TransportError that counts as the server's refusal. They
// differ in its message and in whether a question was asked, which only Asks expects.
enum class Outcome { Connects, Differs, Revoked, Asks, Unreadable };

// Trailing fields a table entry leaves out keep their defaults: a plain file, the server's own
// address, no trust in the settings, and a connection that succeeds.
struct TwoKeyCase {
    const char* name;
    // The known_hosts lines for the server.
    std::function<QStringList(const SshdServer&)> knownHosts;
    // Hashing replaces the readable host names, so the client can find the entry only by hashing
    // the name it looks up, in the same letter case as the entry had.
    bool hashed = false;         // the file goes through ssh-keygen -H
    const char* typedHost = "";  // the host as typed; empty: the server's address
    bool trustPresented = false; // the settings trust the key the server shows
    Outcome outcome = Outcome::Connects;
};

// The line with the server's name written as `name` ("[name]:port").
QString named(const QString& line, const QString& name, quint16 port)
{
    return QStringLiteral("[%1]:%2 ").arg(name).arg(port) + line.section(QLatin1Char(' '), 1);
}

// Key type and key without the host field, ready to go behind a marker and another host pattern.
QString keyOf(const QString& line) { return line.section(QLatin1Char(' '), 1); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TwoKeyCase; otherwise a failure would print the case's raw bytes.
void PrintTo(const TwoKeyCase& c, std::ostream* os) { *os << c.name; }

class SftpTwoHostKeys : public SftpFixture, public ::testing::WithParamInterface<TwoKeyCase> {
protected:
    // SftpFixture::SetUp reads the options as it starts the server. serverKind() keeps its
    // default, sshd, which the cast in sshd() relies on.
    SshdServer::Options serverOptions() const override
    {
        SshdServer::Options options;
        options.ecdsaHostKey = true;
        return options;
    }

    // What sshd logged about the connection once it has logged its end.
    QString sshdLogOfTheEnd() const
    {
        // sshd writes its log in its own time, so the last lines may come after the client has
        // already failed. The deadline keeps a missing end line from hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const QString log = server->output();
            // The wording depends on how the connection ended, so any of the three counts as the
            // end.
            if (log.contains(QStringLiteral("Connection closed by")) || log.contains(QStringLiteral("Connection reset by"))
                || log.contains(QStringLiteral("Disconnected from")) || std::chrono::steady_clock::now() >= deadline)
                return log;
            server_process::pauseBriefly();
        }
    }
};

TEST_P(SftpTwoHostKeys, KnownHostsDecidesWithoutAQuestion)
{
    const TwoKeyCase& c = GetParam();
    // The lines hold the server's port and keys, which exist only once SetUp has started it; hence
    // a function in the table instead of fixed text. This replaces the entry SetUp wrote.
    setKnownHosts(c.knownHosts(sshd()));
    // ssh-keygen rewrites the file in place, so the lines must be there first.
    if (c.hashed)
        runTool(QLatin1String(SshdServer::kSshKeygen), {QStringLiteral("-H"), QStringLiteral("-f"), knownHostsPath()});
    if (c.outcome == Outcome::Unreadable) {
        // A folder in the file's place cannot be read even by root, whom file permissions would
        // not stop. The file has to go first, or mkpath would fail.
        QFile::remove(knownHostsPath());
        ASSERT_TRUE(QDir().mkpath(knownHostsPath()));
    }
    ServerLogin l = login();
    if (*c.typedHost)
        l.server = QStringLiteral("sftp://%1:%2").arg(QLatin1String(c.typedHost)).arg(server->port());
    // Both cases that set this still expect a refusal: trust in the settings must not override a
    // differing or revoked key.
    if (c.trustPresented)
        l.trustedServers.insert(server->hostAndPort(), sshd().ecdsaFingerprint());
    // A question asked by mistake then ends in a refusal instead of a log-in.
    observer.answer = TrustAnswer::Refuse;

    if (c.outcome == Outcome::Connects) {
        EXPECT_NO_THROW(transport.connectAndLogIn(l));
        EXPECT_TRUE(transport.connected());
        EXPECT_TRUE(observer.questions.empty());
        EXPECT_TRUE(server->output().contains(QStringLiteral("Accepted password for %1").arg(SshdServer::user())))
            << server->output().toStdString();
        return;
    }
    QString message;
    try {
        transport.connectAndLogIn(l);
        ADD_FAILURE() << "connected";
    } catch (const TransportError& error) {
        message = error.Message();
        // A rejected host key counts as a refusal, unlike a broken link, and so does an unreadable
        // known_hosts file.
        EXPECT_TRUE(error.serverRefused());
    }
    EXPECT_FALSE(transport.connected());
    switch (c.outcome) {
    case Outcome::Differs:
        EXPECT_EQ(message, hostKeyRejection(sftp::kKeyDiffers, sshd().ecdsaFingerprint()));
        break;
    case Outcome::Revoked:
        EXPECT_EQ(message, hostKeyRejection(sftp::kKeyRevoked, sshd().ecdsaFingerprint()));
        break;
    case Outcome::Asks:
        // A certificate authority's line is no entry for the host, so it does not steer the client
        // to the ECDSA key, and the fingerprint here is the server's other one.
        EXPECT_EQ(message, hostKeyRejection(sftp::kKeyUnknown, server->fingerprint()));
        break;
    case Outcome::Unreadable:
        EXPECT_TRUE(message.startsWith(QStringLiteral("The known_hosts file %1 cannot be read: ").arg(knownHostsPath())))
            << message.toStdString();
        break;
    // Already returned above; listed so that the switch covers every outcome.
    case Outcome::Connects: break;
    }
    EXPECT_EQ(observer.questions.size(), c.outcome == Outcome::Asks ? 1u : 0u);
    if (c.outcome == Outcome::Unreadable)
        return;
    // Nothing about the account went out: sshd logged the connection's end and no log-in attempt,
    // not even the user name's "none" request.
    const QString log = sshdLogOfTheEnd();
    EXPECT_FALSE(log.contains(SshdServer::user())) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Failed"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Accepted"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SftpTwoHostKeys,
    ::testing::Values(
        TwoKeyCase{"ecdsaKnownWhileEd25519AlsoOffered", [](const SshdServer& s) { return QStringList{s.ecdsaKnownHostsLine()}; }},
        TwoKeyCase{"otherEcdsaKnownWhileEd25519Offered",
                   [](const SshdServer& s) { return QStringList{s.otherEcdsaKnownHostsLine()}; }, false, "", false,
                   Outcome::Differs},
        TwoKeyCase{"changedKnownHostsOutweighsTheSettings",
                   [](const SshdServer& s) { return QStringList{s.otherEcdsaKnownHostsLine()}; }, false, "", true,
                   Outcome::Differs},
        TwoKeyCase{"badLinesBeforeAndAfterTheRightEntry",
                   [](const SshdServer& s) {
                       const QString name = QStringLiteral("[127.0.0.1]:%1").arg(s.port());
                       // The right entry stands fourth of six, so a reader that gave up at the
                       // first bad line would miss it, and the bad lines after it must not undo
                       // the match.
                       return QStringList{
                           QStringLiteral("%1 ssh-ed25519 AAAA&&&&not base64").arg(name),
                           QStringLiteral("%1 2048 65537 1234567890123456789012345678901234567890").arg(name),
                           QStringLiteral("%1 ssh-rsa %2").arg(name, QString(9000, QLatin1Char('A'))),
                           s.ecdsaKnownHostsLine(),
                           QStringLiteral("%1 ecdsa-sha2-nistp256").arg(name),
                           QStringLiteral("@revoked"),
                       };
                   }},
        TwoKeyCase{"hostTypedInCapitals",
                   [](const SshdServer& s) { return QStringList{named(s.ecdsaKnownHostsLine(), QStringLiteral("localhost"), s.port())}; },
                   false, "LOCALHOST"},
        TwoKeyCase{"hostInCapitalsInTheFile",
                   [](const SshdServer& s) { return QStringList{named(s.ecdsaKnownHostsLine(), QStringLiteral("LocalHost"), s.port())}; },
                   false, "localhost"},
        TwoKeyCase{"hashedEntryHostTypedInCapitals",
                   [](const SshdServer& s) { return QStringList{named(s.ecdsaKnownHostsLine(), QStringLiteral("localhost"), s.port())}; },
                   true, "LocalHost"},
        TwoKeyCase{"otherEcdsaKnownForTheTypedName",
                   [](const SshdServer& s) {
                       // The server's true key is listed under its address only. The lookup goes
                       // by the typed name, so the differing key under localhost decides.
                       return QStringList{named(s.otherEcdsaKnownHostsLine(), QStringLiteral("localhost"), s.port()),
                                          s.ecdsaKnownHostsLine()};
                   },
                   false, "LocalHost", false, Outcome::Differs},
        TwoKeyCase{"revokedKey",
                   [](const SshdServer& s) {
                       // The same key is revoked for all hosts, listed as known and trusted in the
                       // settings; the revocation has to win over both.
                       return QStringList{QStringLiteral("@revoked * ") + keyOf(s.ecdsaKnownHostsLine()), s.ecdsaKnownHostsLine()};
                   },
                   false, "", true, Outcome::Revoked},
        TwoKeyCase{"certAuthorityLineIsNoEntry",
                   [](const SshdServer& s) { return QStringList{QStringLiteral("@cert-authority * ") + keyOf(s.ecdsaKnownHostsLine())}; },
                   false, "", false, Outcome::Asks},
        TwoKeyCase{"unreadableFile", [](const SshdServer&) { return QStringList{}; }, false, "", false, Outcome::Unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
