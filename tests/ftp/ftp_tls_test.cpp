// FTP over TLS ("ftpes://"): the certificate verdict and fingerprint texts without a server,
// the refusals a plain scripted server can show (AUTH TLS refused, clear text injected after
// the acceptance, a handshake that never ends), and real servers that require TLS (vsftpd with
// session reuse, pyftpdlib's TLS handler) with certificates the tests make: files arrive byte
// for byte over active and passive data connections, the recorded dialogue is AUTH TLS first
// and PBSZ / PROT before any data connection, ABOR travels inside TLS, and a rejected
// certificate ends the connection before USER or PASS.
#include "ftp_client_fixture.h"
#include "platform/ftp/tls_context.h"
#include "platform/ftp/tls_errors.h"
#include "support/key_update_flood_server.h"
#include "support/scripted_ftp_server.h"
#include "support/silent_tls_server.h"
#include "support/test_certificates.h"
#include "support/tls_ftp_server.h"

#include <QDir>
#include <QRegularExpression>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ftp;

// ---------------------------------------------------------------------------------------------
// The verdict on a certificate, without a connection.

struct ProblemCase {
    const char* name;
    QStringList altNames;
    long chainError;
    const char* host;
    const char* problem; // empty: accepted
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class FtpTlsCertificateProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(FtpTlsCertificateProblem, NamesTheReason)
{
    static TestAuthority authority;
    const ProblemCase& c = GetParam();
    const X509Ptr certificate = authority.issue(c.altNames).x509();
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificateProblem(certificate.get(), c.chainError, QString::fromUtf8(c.host)), QString::fromUtf8(c.problem));
}

INSTANTIATE_TEST_SUITE_P(Table, FtpTlsCertificateProblem, ::testing::Values(
    ProblemCase{"nameMatches", {"DNS:localhost"}, X509_V_OK, "localhost", ""},
    ProblemCase{"nameMatchesInAnyCase", {"DNS:ftp.example.org"}, X509_V_OK, "FTP.Example.ORG", ""},
    ProblemCase{"otherName", {"DNS:ftp.example.org"}, X509_V_OK, "localhost",
                "it is not valid for the host name \"localhost\""},
    ProblemCase{"wildcardOneLabel", {"DNS:*.example.org"}, X509_V_OK, "ftp.example.org", ""},
    ProblemCase{"wildcardNotTwoLabels", {"DNS:*.example.org"}, X509_V_OK, "a.ftp.example.org",
                "it is not valid for the host name \"a.ftp.example.org\""},
    ProblemCase{"wildcardNotTheParent", {"DNS:*.example.org"}, X509_V_OK, "example.org",
                "it is not valid for the host name \"example.org\""},
    ProblemCase{"internationalName", {"DNS:xn--e1afmkfd.xn--p1ai"}, X509_V_OK, "пример.рф", ""},
    ProblemCase{"addressMatchesIpEntry", {"IP:127.0.0.1"}, X509_V_OK, "127.0.0.1", ""},
    ProblemCase{"ipv6AddressMatchesIpEntry", {"IP:2001:db8::7"}, X509_V_OK, "2001:db8::7", ""},
    ProblemCase{"addressNotInNameEntries", {"DNS:127.0.0.1"}, X509_V_OK, "127.0.0.1",
                "it is not valid for the address 127.0.0.1"},
    ProblemCase{"otherAddress", {"IP:127.0.0.2", "DNS:localhost"}, X509_V_OK, "127.0.0.1",
                "it is not valid for the address 127.0.0.1"},
    ProblemCase{"nameNotInIpEntries", {"IP:127.0.0.1"}, X509_V_OK, "localhost",
                "it is not valid for the host name \"localhost\""},
    ProblemCase{"noEntriesAtAll", {}, X509_V_OK, "127.0.0.1", "it is not valid for the address 127.0.0.1"},
    ProblemCase{"selfSigned", {"DNS:localhost"}, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "localhost",
                "it is not issued by a trusted authority (self-signed certificate)"},
    ProblemCase{"unknownIssuer", {"DNS:localhost"}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "localhost",
                "it is not issued by a trusted authority (unable to get local issuer certificate)"},
    ProblemCase{"expiredAndOtherName", {"DNS:localhost"}, X509_V_ERR_CERT_HAS_EXPIRED, "ftp.example.org",
                "its chain of trust does not hold (certificate has expired), "
                "and it is not valid for the host name \"ftp.example.org\""}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// The same reasons one by one, for the question the user is asked: which fault of the chain, and
// the name or address as typed.
struct ProblemKindCase {
    const char* name;
    long chainError;
    QList<CertificateProblem> problems;
};

void PrintTo(const ProblemKindCase& c, std::ostream* os) { *os << c.name; }

class FtpTlsCertificateProblemKinds : public ::testing::TestWithParam<ProblemKindCase> {};

TEST_P(FtpTlsCertificateProblemKinds, NameEachReason)
{
    static TestAuthority authority;
    const X509Ptr certificate = authority.issue({"DNS:localhost"}).x509();
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificateProblems(certificate.get(), GetParam().chainError, QStringLiteral("Files.Example.org")),
              GetParam().problems);
}

using ProblemKind = CertificateProblem::Kind;
const CertificateProblem kWrongName{ProblemKind::WrongHostName, QStringLiteral("Files.Example.org")};

INSTANTIATE_TEST_SUITE_P(Table, FtpTlsCertificateProblemKinds, ::testing::Values(
    ProblemKindCase{"nameOnly", X509_V_OK, {kWrongName}},
    ProblemKindCase{"selfSigned", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                    {{ProblemKind::SelfSigned, "self-signed certificate"}, kWrongName}},
    ProblemKindCase{"selfSignedInChain", X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
                    {{ProblemKind::SelfSignedInChain, "self-signed certificate in certificate chain"}, kWrongName}},
    ProblemKindCase{"unknownIssuer", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                    {{ProblemKind::UnknownIssuer, "unable to get local issuer certificate"}, kWrongName}},
    ProblemKindCase{"untrusted", X509_V_ERR_CERT_UNTRUSTED, {{ProblemKind::Untrusted, "certificate not trusted"}, kWrongName}},
    ProblemKindCase{"expired", X509_V_ERR_CERT_HAS_EXPIRED, {{ProblemKind::Expired, "certificate has expired"}, kWrongName}},
    ProblemKindCase{"notYetValid", X509_V_ERR_CERT_NOT_YET_VALID,
                    {{ProblemKind::NotYetValid, "certificate is not yet valid"}, kWrongName}},
    ProblemKindCase{"revoked", X509_V_ERR_CERT_REVOKED, {{ProblemKind::OtherChainError, "certificate revoked"}, kWrongName}}),
    [](const ::testing::TestParamInfo<ProblemKindCase>& info) { return std::string(info.param.name); });

// What the question shows of a certificate: its names as RFC 2253 text and its validity in UTC.
TEST(FtpTlsCertificateFacts, NamesAndValidityOfTheCertificate)
{
    TestAuthority authority(QStringLiteral("Удостоверяющий центр"));
    const QDateTime issuedAt = QDateTime::currentDateTimeUtc();
    const X509Ptr certificate = authority.issue({"DNS:localhost"}, QStringLiteral("files.example.org")).x509();
    ASSERT_TRUE(certificate);
    const CertificateFacts facts = certificateFacts(certificate.get());
    EXPECT_EQ(facts.subject, QStringLiteral("CN=files.example.org"));
    EXPECT_EQ(facts.issuer, QStringLiteral("CN=Удостоверяющий центр"));
    ASSERT_TRUE(facts.validFrom.isValid());
    ASSERT_TRUE(facts.validTo.isValid());
    EXPECT_EQ(facts.validFrom.timeSpec(), Qt::UTC);
    // The test's certificates are valid from an hour before they are made for two days.
    EXPECT_LE(std::abs(facts.validFrom.secsTo(issuedAt) - 60 * 60), 120);
    EXPECT_LE(std::abs(facts.validFrom.secsTo(facts.validTo) - (2 * 24 * 60 * 60 + 60 * 60)), 1);
}

struct FingerprintCase {
    const char* name;
    const char* typed;
    bool valid;
};

void PrintTo(const FingerprintCase& c, std::ostream* os) { *os << c.name; }

class FtpTlsFingerprintText : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(FtpTlsFingerprintText, ParsesOnlySha256)
{
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const FingerprintCase& c = GetParam();
    const std::optional<QByteArray> parsed = parseFingerprint(QString::fromUtf8(c.typed));
    if (c.valid)
        EXPECT_EQ(parsed, std::optional<QByteArray>(bytes));
    else
        EXPECT_FALSE(parsed);
}

INSTANTIATE_TEST_SUITE_P(Table, FtpTlsFingerprintText, ::testing::Values(
    FingerprintCase{"colonsUpperCase", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF", true},
    FingerprintCase{"plainLowerCase", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", true},
    FingerprintCase{"blanksAround", "  00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff ", true},
    FingerprintCase{"oneDigitShort", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeef", false},
    FingerprintCase{"oneDigitLong", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0", false},
    FingerprintCase{"notHex", "g0112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
    FingerprintCase{"sha1Length", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33", false},
    FingerprintCase{"blankInside", "00112233445566778899aabbccddeeff 00112233445566778899aabbccddeeff", false},
    FingerprintCase{"empty", "", false},
    // Only ASCII hex digits: other scripts' digits are digits to QChar but not hex to anyone.
    FingerprintCase{"arabicIndicDigits", "\u0660\u0660112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
    FingerprintCase{"fullwidthDigits", "\uFF10\uFF10112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
    FingerprintCase{"fullwidthLetters", "00112233445566778899\uFF41abbccddeeff00112233445566778899aabbccddeeff", false},
    FingerprintCase{"devanagariDigitsOnly", "\u0966\u0966\u0967\u0967\u0968\u0968\u0969\u0969\u096A\u096A\u096B\u096B\u096C\u096C\u096D\u096D\u096E\u096E\u096F\u096F\u0966\u0966\u0967\u0967\u0968\u0968\u0969\u0969\u096A\u096A\u096B\u096B\u0966\u0966\u0967\u0967\u0968\u0968\u0969\u0969\u096A\u096A\u096B\u096B\u096C\u096C\u096D\u096D\u096E\u096E\u096F\u096F\u0966\u0966\u0967\u0967\u0968\u0968\u0969\u0969\u096A\u096A\u096B\u096B", false},
    FingerprintCase{"colonsOnly", "::::", false},
    FingerprintCase{"noBreakSpaceAround", "\u00A000112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
    FingerprintCase{"tabAndNewlineAround", "\t00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\r\n", true},
    FingerprintCase{"colonsAnywhere", "0011:2233445566778899aabbccddeeff00112233445566778899aabbccddeeff:", true}),
    [](const ::testing::TestParamInfo<FingerprintCase>& info) { return std::string(info.param.name); });

TEST(FtpTlsFingerprintFormat, UpperCaseHexWithColons)
{
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(formatFingerprint(bytes),
              QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"));
    EXPECT_EQ(parseFingerprint(formatFingerprint(bytes)), std::optional<QByteArray>(bytes));
}

// ---------------------------------------------------------------------------------------------
// What a plain (scripted) server shows: TLS asked for, never a plain log-in.

class FtpTlsScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        pointAsGuest(ftp, calls, QStringLiteral("ftpes://") + server.host(), 10s);
    }

    ScriptedFtpServer server;
    TIdFTP ftp;
    FtpCallRecorder calls;
};

TEST_F(FtpTlsScripted, RefusedAuthTlsEndsTheConnectionBeforeTheLogIn)
{
    struct Case {
        const char* answer;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "The server refused to start TLS (AUTH TLS answered \"502 Command not implemented.\"); "
                  "the connection was closed without logging in."},
        {"530 Please login with USER and PASS.", "The server refused to start TLS (AUTH TLS answered "
                                                 "\"530 Please login with USER and PASS.\"); the connection was closed without logging in."},
        {"431-Not now.\n431 Really not.", "The server refused to start TLS (AUTH TLS answered \"431 Not now.\"); "
                                          "the connection was closed without logging in."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.answer)
            server.answer(QStringLiteral("AUTH"), ScriptedFtpServer::Answer::reply(QString::fromLatin1(c.answer)));
        const int before = server.commands().size();
        calls.clear();

        const auto error = caught<EIdTlsNotOffered>([&] { ftp.Connect(); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message(), QString::fromLatin1(c.message));
        EXPECT_FALSE(ftp.Connected());
        ASSERT_TRUE(server.waitForDisconnect());
        EXPECT_EQ(server.commands().mid(before), QStringList{"AUTH TLS"});
        EXPECT_EQ(calls.statuses.mid(1), (QStringList{"Connected.", "Negotiating TLS.", "Disconnecting.", "Disconnected."}));
    }
}

TEST_F(FtpTlsScripted, ClearTextAfterTheAcceptanceIsNotTakenAsTls)
{
    // A man in the middle could append a reply in clear text right behind "234": a client that
    // kept it would read it as if it came from inside TLS.
    server.answer(QStringLiteral("AUTH"), ScriptedFtpServer::Answer::reply(QStringLiteral("234 Go ahead.\n230 Logged in.")));

    const auto error = caught<EIdTlsHandshakeFailed>([&] { ftp.Connect(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("TLS handshake failed: the server sent unencrypted data after accepting AUTH TLS."));
    ASSERT_TRUE(server.waitForDisconnect());
    EXPECT_EQ(server.commands(), QStringList{"AUTH TLS"});
}

TEST_F(FtpTlsScripted, BadFingerprintTextIsRefusedBeforeConnecting)
{
    ftp.Options.Fingerprint = QStringLiteral("AB:CD:EF");

    const auto error = caught<EIdTlsBadFingerprint>([&] { ftp.Connect(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("The trusted certificate fingerprint \"AB:CD:EF\" is not a SHA-256 "
                                               "fingerprint (64 hexadecimal digits, colons allowed)."));
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(calls.statuses, (QStringList{"Disconnecting.", "Disconnected."}));
}

TEST_F(FtpTlsScripted, PlainSchemeKeepsThePlainDialogue)
{
    ftp.Options.Host = QStringLiteral("ftp://") + server.host();
    ftp.Options.Fingerprint = QStringLiteral("not looked at without TLS");

    ftp.Connect();
    ftp.Disconnect();

    EXPECT_EQ(server.commands(), (QStringList{"USER Anonymous", "PASS Guestpass", "TYPE I", "SYST"}));
    EXPECT_EQ(calls.statuses, (QStringList{"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                                           "Disconnecting.", "Disconnected."}));
}

TEST(FtpTlsHandshakeWait, EndsOnAStopRequestAnInterruptAndTheDeadline)
{
    enum class Stop { Request, Interrupt, Deadline };
    for (const Stop stop : {Stop::Request, Stop::Interrupt, Stop::Deadline}) {
        SCOPED_TRACE(static_cast<int>(stop));
        SilentTlsServer server;
        TIdFTP ftp;
        FtpCallRecorder calls;
        calls.attach(ftp);
        ftp.Options.Host = server.host();
        ftp.Options.Username = QStringLiteral("Anonymous");
        ftp.Options.Password = QStringLiteral("Guestpass");
        ftp.Options.ConnectTimeout = ftp.Options.ReadTimeout = 60s;
        ftp.Options.InterruptGrace = 300ms;
        // The interrupt is a stop asked for on the client's own thread before AUTH TLS: outside a
        // data transfer it bounds the handshake's wait by the grace; the stop request comes from another thread while the handshake
        // waits for the server's answer to the client's hello. The short deadline, too, starts
        // with the TLS step: the connection and the greeting before it keep the long one.
        if (stop != Stop::Request) {
            calls.onStatus = [&](const QString& text) {
                if (text != QLatin1String("Negotiating TLS."))
                    return;
                if (stop == Stop::Interrupt)
                    ftp.RequestStop();
                else
                    ftp.Options.ReadTimeout = 500ms;
            };
        }
        StopFromAnotherThread button([&] { return stop == Stop::Request && pollUntil([&] { return server.sawHello(); }); },
                                     [&] { ftp.RequestStop(); });

        const auto started = std::chrono::steady_clock::now();
        const auto error = caught<EIdException>([&] { ftp.Connect(); });
        const auto ended = std::chrono::steady_clock::now();
        const auto took = ended - started;
        const auto pressed = button.pressedAt();

        ASSERT_TRUE(error);
        EXPECT_TRUE(server.sawHello());
        if (stop == Stop::Request) {
            // The handshake's wait was under way when the stop came, and ended on it.
            ASSERT_TRUE(pressed);
            EXPECT_LT(ended - *pressed, 10s);
        }
        EXPECT_EQ(error->Message(), stop == Stop::Deadline ? QStringLiteral("TLS handshake timed out.")
                                                           : QStringLiteral("Connection Closed Gracefully."));
        EXPECT_LT(took, 20s); // far below the 60 s deadline: the wait ended on the stop
        EXPECT_EQ(calls.statuses.mid(calls.statuses.size() - 2), (QStringList{"Disconnecting.", "Disconnected."}));
        EXPECT_FALSE(ftp.Connected());
    }
}

// Records that carry no data keep the client's TLS steps ready one after another: the read must
// still leave them for the sliced wait, where the deadline and the stop button are looked at.
TEST(FtpTlsRecordFlood, ReadEndsOnTheDeadlineAndTheStop)
{
    enum class Stop { Deadline, Request };
    for (const Stop stop : {Stop::Deadline, Stop::Request}) {
        SCOPED_TRACE(stop == Stop::Deadline ? "deadline" : "stop request");
        TestAuthority authority;
        const TestCertificate certificate = authority.issue({QStringLiteral("IP:127.0.0.1")});
        KeyUpdateFloodServer server(certificate);
        TIdFTP ftp;
        FtpCallRecorder calls;
        pointAsGuest(ftp, calls, server.host(), 60s);
        ftp.Options.Fingerprint = formatFingerprint(certificate.sha256);
        ftp.Options.InterruptGrace = 300ms;
        std::optional<std::chrono::steady_clock::time_point> floodStarted;
        std::atomic<bool> readingFlood{false};
        calls.onStatus = [&](const QString& text) {
            if (text != tls_status::establishedByFingerprint(QStringLiteral("TLSv1.3")))
                return;
            // The user name goes out once the updates have piled up in the socket: the read then
            // starts with a backlog that the server keeps topping up.
            const auto giveUp = std::chrono::steady_clock::now() + 10s;
            while (!server.backedUp() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(10ms);
            floodStarted = std::chrono::steady_clock::now();
            readingFlood = true;
            // The short deadline is the flooded read's alone, not the handshake's before it.
            if (stop == Stop::Deadline)
                ftp.Options.ReadTimeout = 1s;
        };
        // Pressed as the read of the flood begins: its grace then runs out while the read
        // has ready handlers all the time.
        StopFromAnotherThread button([&] { return stop == Stop::Request && pollUntil([&] { return readingFlood.load(); }); },
                                     [&] { ftp.RequestStop(); });

        const auto error = caught<EIdException>([&] { ftp.Connect(); });
        const auto ended = std::chrono::steady_clock::now();
        const auto pressed = button.pressedAt();

        ASSERT_TRUE(error);
        ASSERT_TRUE(floodStarted);
        EXPECT_TRUE(server.backedUp());
        EXPECT_GT(server.keyUpdates(), 0);
        if (stop == Stop::Request) {
            // The read looked at the stop between its slices, not only after ready handlers
            // ran out.
            ASSERT_TRUE(pressed);
            EXPECT_LT(ended - *pressed, 10s);
        }
        EXPECT_EQ(error->Message(), stop == Stop::Deadline ? QStringLiteral("Read timed out.")
                                                           : QStringLiteral("Connection Closed Gracefully."));
        // Far below the server's own end of the flood (30 s), which a read that never leaves
        // the ready handlers would wait for.
        EXPECT_LT(std::chrono::steady_clock::now() - *floodStarted, 15s);
        EXPECT_EQ(calls.statuses.mid(calls.statuses.size() - 2), (QStringList{"Disconnecting.", "Disconnected."}));
        EXPECT_FALSE(ftp.Connected());
    }
}

// ---------------------------------------------------------------------------------------------
// Real servers that require TLS.

QString masked(const QString& command)
{
    if (command.startsWith(QLatin1String("PASS ")))
        return QStringLiteral("PASS *");
    if (command.startsWith(QLatin1String("PORT ")))
        return QStringLiteral("PORT *");
    return command;
}

// A real server of the kind a table row names, requiring TLS, and a client pointed at it.
class TlsRealServerFixture : public ::testing::Test {
protected:
    virtual TlsFtpServer::Kind serverKind() const = 0;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The certificate holds the loopback address only: "127.0.0.1" is right, "localhost"
        // is a wrong host name.
        certificate = authority.issue({QStringLiteral("IP:127.0.0.1")});
        QString whyNot;
        server = TlsFtpServer::start(serverKind(), certificate.certificatePem, certificate.keyPem, &whyNot);
        if (!server)
            GTEST_SKIP() << whyNot.toStdString();
        trustedFile = authority.writeTo(dir.filePath(QStringLiteral("trusted.pem")));
        strangerFile = stranger.writeTo(dir.filePath(QStringLiteral("stranger.pem")));
        pointAsGuest(ftp, calls, QStringLiteral("ftpes://127.0.0.1:%1").arg(server->port()), 20s);
    }

    QStringList maskedCommands(const QString& waitFor = QString()) const
    {
        QStringList result;
        for (const QString& command : server->commands(waitFor))
            result << masked(command);
        return result;
    }

    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        writeWholeFile(path, bytes);
        return path;
    }

    QString uploaded(const QString& name) const { return server->uploadDir() + QLatin1Char('/') + name; }

    QString established(bool byFingerprint = false) const
    {
        const QString protocol = QStringLiteral("TLSv1.3");
        return byFingerprint ? tls_status::establishedByFingerprint(protocol) : tls_status::established(protocol);
    }

    TestAuthority authority;
    TestAuthority stranger{QStringLiteral("Someone Else's Authority")};
    TestCertificate certificate;
    QString trustedFile, strangerFile;
    std::unique_ptr<TlsFtpServer> server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QTemporaryDir dir;
};

class FtpTlsRealServer : public TlsRealServerFixture, public ::testing::WithParamInterface<TlsFtpServer::Kind> {
protected:
    TlsFtpServer::Kind serverKind() const override { return GetParam(); }
};

TEST_P(FtpTlsRealServer, FilesArriveByteForByteAndTheDialogueIsProtected)
{
    ScopedTrustedAuthorities trust(trustedFile);
    ftp.Connect();
    EXPECT_EQ(calls.statuses, (QStringList{"Connecting to 127.0.0.1.", "Connected.", "Negotiating TLS.", established(),
                                           "Connection established"}));
    ftp.ChangeDir(server->uploadFolder());

    QStringList expected = {"AUTH TLS", "USER Anonymous", "PASS *", "PBSZ 0", "PROT P", "TYPE I", "SYST", "CWD /upload"};
    for (const qint64 size : {qint64(0), qint64(1), qint64(3 * 1024 * 1024 + 5)}) {
        SCOPED_TRACE(size);
        const QByteArray content = patternBytes(size, static_cast<int>(size) + 3);
        const QString name = QStringLiteral("tls-%1.bin").arg(size);
        calls.clear();

        ftp.Put(localFile(name, content), name);

        EXPECT_EQ(readWholeFile(uploaded(name)), content);
        calls.expectProgressTo(size);
        EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete"}));
        expected << "PORT *" << "STOR " + name;
    }
    EXPECT_TRUE(ftp.Connected());
    ftp.Disconnect();

    if (server->logsCommands()) {
        EXPECT_EQ(maskedCommands(QStringLiteral("STOR tls-3145733.bin")), expected) << server->log();
    }
}

TEST_P(FtpTlsRealServer, PassiveDataConnectionsRunInTlsToo)
{
    ScopedTrustedAuthorities trust(trustedFile);
    ftp.Options.Passive = true;
    ftp.Connect();
    ftp.ChangeDir(server->uploadFolder());
    QStringList stores;
    for (const qint64 size : {qint64(1), qint64(1024 * 1024 + 1), qint64(70000)}) {
        const QByteArray content = patternBytes(size, static_cast<int>(size));
        const QString name = QStringLiteral("passive-%1.bin").arg(size);
        ftp.Put(localFile(name, content), name);
        EXPECT_EQ(readWholeFile(uploaded(name)), content) << name;
        stores << "PASV" << "STOR " + name;
    }
    ftp.Disconnect();

    if (!server->logsCommands())
        return;
    const QStringList commands = maskedCommands(QStringLiteral("STOR passive-70000.bin"));
    ASSERT_GE(commands.size(), stores.size());
    EXPECT_EQ(commands.mid(commands.size() - stores.size()), stores);
    EXPECT_EQ(commands.mid(0, 5), (QStringList{"AUTH TLS", "USER Anonymous", "PASS *", "PBSZ 0", "PROT P"}));
}

TEST_P(FtpTlsRealServer, StopDuringATransferSendsAborInsideTls)
{
    ScopedTrustedAuthorities trust(trustedFile);
    ftp.Connect();
    ftp.ChangeDir(server->uploadFolder());
    calls.onWork = [&](qint64 count) {
        if (count == 4 * 32768)
            ftp.RequestStop();
    };

    const auto error = caught<EIdConnClosedGracefully>(
        [&] { ftp.Put(localFile(QStringLiteral("long.bin"), patternBytes(8 * 1024 * 1024)), QStringLiteral("long.bin")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(calls.works.last(), 4 * 32768); // no write after the abort
    // The server read "ABOR" from inside TLS: in clear text it would have broken the stream.
    if (server->logsCommands()) {
        EXPECT_TRUE(server->commands(QStringLiteral("ABOR")).contains(QStringLiteral("ABOR"))) << server->log();
    }
    ftp.Disconnect();
}

// pure-ftpd logs commands to syslog only: its rows check everything but the server's record of
// the dialogue.
INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsRealServer, ::testing::ValuesIn(everyServerKind()),
                         ServerKindName());

// Trusting a certificate the usual checks do not vouch for, over every kind of server: a
// fingerprint in the settings, a rejection (whatever the reason, before USER or PASS), and the
// user's answer when asked, which holds for the client's later connections until the settings
// are set anew (a reconnection inside a store, FtpSession::reconnect, logs in through the same
// steps as Connect and does not ask again); a refusal is not remembered.
struct TrustCase {
    const char* name;
    friend void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }
    bool trustOwnAuthority;         // else only a stranger's authority is trusted
    bool byName;                    // "localhost" instead of "127.0.0.1"
    enum { None, Right, Wrong } fingerprint; // the settings' trusted fingerprint
    std::optional<TrustAnswer> asked; // the answer when asked; none: no question may come
    const char* rejection;          // the reason in the rejection; empty: the client connects
    bool noOneToAsk = false;        // the observer has no answer: nobody can trust it
};

class FtpTlsTrust : public TlsRealServerFixture,
                    public ::testing::WithParamInterface<std::tuple<TlsFtpServer::Kind, TrustCase>> {
protected:
    TlsFtpServer::Kind serverKind() const override { return std::get<0>(GetParam()); }
};

TEST_P(FtpTlsTrust, DecidesBeforeTheLogInAndHoldsForLaterConnections)
{
    const TrustCase& c = std::get<1>(GetParam());
    ScopedTrustedAuthorities trust(c.trustOwnAuthority ? trustedFile : strangerFile);
    ftp.Options.Host = QStringLiteral("ftpes://%1:%2").arg(c.byName ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1")).arg(server->port());
    if (c.fingerprint == TrustCase::Right)
        // Lower case without colons: as the settings may hold it.
        ftp.Options.Fingerprint = QString::fromLatin1(certificate.sha256.toHex());
    if (c.fingerprint == TrustCase::Wrong)
        ftp.Options.Fingerprint = formatFingerprint(stranger.certificate().sha256);
    int asked = 0;
    if (!c.noOneToAsk) {
        calls.onUnknownServer = [&](const UnknownServer& unknown) {
            ++asked;
            EXPECT_EQ(unknown.fingerprint, formatFingerprint(certificate.sha256));
            return c.asked.value_or(TrustAnswer::Refuse);
        };
    }

    // Two connections of the same client.
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        calls.clear();
        if (*c.rejection) {
            const auto error = caught<EIdTlsCertificateRejected>([&] { ftp.Connect(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Message(), QStringLiteral("The server's TLS certificate was rejected: %1. Its SHA-256 fingerprint is %2.")
                                            .arg(QString::fromUtf8(c.rejection), formatFingerprint(certificate.sha256)));
            EXPECT_FALSE(ftp.Connected());
            EXPECT_EQ(calls.statuses.mid(calls.statuses.size() - 4),
                      (QStringList{"Connected.", "Negotiating TLS.", "Disconnecting.", "Disconnected."}));
            continue;
        }
        ftp.Connect();
        EXPECT_TRUE(calls.statuses.contains(established(true))) << calls.statuses;
        ftp.ChangeDir(server->uploadFolder());
        const QByteArray content = patternBytes(200000 + connection, 11);
        const QString name = QStringLiteral("trusted-%1.bin").arg(connection);
        ftp.Put(localFile(name, content), name);
        EXPECT_EQ(readWholeFile(uploaded(name)), content);
        ftp.Disconnect();
    }
    // Asked at each connection unless trusted when asked first; never where a setting decides.
    const bool trustedWhenAsked = c.asked && *c.asked != TrustAnswer::Refuse;
    EXPECT_EQ(asked, !c.asked ? 0 : trustedWhenAsked ? 1 : 2);
    // A rejected session ends right after AUTH TLS. A USER or PASS would be logged after it:
    // the wait for one runs out (5 s) before the comparison.
    if (*c.rejection && server->logsCommands()) {
        EXPECT_EQ(maskedCommands(QStringLiteral("USER")), (QStringList{"AUTH TLS", "AUTH TLS"})) << server->log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpTlsTrust,
    ::testing::Combine(
        ::testing::ValuesIn(everyServerKind()),
        ::testing::Values(
            TrustCase{"trustedFingerprint", false, false, TrustCase::Right, std::nullopt, ""},
            TrustCase{"trustedWhenAsked", false, false, TrustCase::None, TrustAnswer::ThisRun, ""},
            TrustCase{"refusedWhenAsked", false, false, TrustCase::None, TrustAnswer::Refuse,
                      "it is not issued by a trusted authority (unable to get local issuer certificate)"},
            TrustCase{"unknownAuthorityNoOneToAsk", false, false, TrustCase::None, std::nullopt,
                      "it is not issued by a trusted authority (unable to get local issuer certificate)", true},
            TrustCase{"wrongHostName", true, true, TrustCase::None, TrustAnswer::Refuse,
                      "it is not valid for the host name \"localhost\""},
            TrustCase{"wrongFingerprint", false, false, TrustCase::Wrong, std::nullopt,
                      "it is not issued by a trusted authority (unable to get local issuer certificate), "
                      "and its fingerprint is not the trusted one in the settings"})),
    [](const auto& info) {
        return ServerKindName()(::testing::TestParamInfo<TlsFtpServer::Kind>(std::get<0>(info.param), info.index)) + "_"
               + std::get<1>(info.param).name;
    });


// Many files on one connection, each over a data connection that must resume the control
// connection's own TLS session: proftpd (TLSRequired, default TLSOptions) refuses any other
// ("client did not reuse TLS session, rejecting data connection"), vsftpd requires reuse too
// and accepts each ticket only while the client still offers it, pyftpdlib and pure-ftpd do
// not insist. TLS 1.2 is forced on the server side where the fixture can (proftpd).
struct SessionReuseCase {
    const char* name;
    TlsFtpServer::Kind kind;
    bool tls12Only;
    bool passive;
};

void PrintTo(const SessionReuseCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpTlsSessionReuse : public ::testing::TestWithParam<SessionReuseCase> {
protected:
    TestAuthority authority;
    QTemporaryDir dir;
};

TEST_P(FtpTlsSessionReuse, EveryDataConnectionResumesTheControlSession)
{
    const SessionReuseCase& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    const TestCertificate certificate = authority.issue({QStringLiteral("IP:127.0.0.1")});
    TlsFtpServer::Options options;
    options.tls12Only = c.tls12Only;
    QString whyNot;
    const auto server = TlsFtpServer::start(c.kind, certificate.certificatePem, certificate.keyPem, &whyNot, options);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    ScopedTrustedAuthorities trust(authority.writeTo(dir.filePath(QStringLiteral("trusted.pem"))));
    TIdFTP ftp;
    FtpCallRecorder calls;
    pointAsGuest(ftp, calls, QStringLiteral("ftpes://127.0.0.1:%1").arg(server->port()), 20s);
    ftp.Options.Passive = c.passive;

    ftp.Connect();
    const QString protocol = c.tls12Only ? QStringLiteral("TLSv1.2") : QStringLiteral("TLSv1.3");
    EXPECT_TRUE(calls.statuses.contains(tls_status::established(protocol))) << calls.statuses;
    ftp.ChangeDir(server->uploadFolder());
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const QByteArray content = patternBytes(1000 * i + 70000 * (i % 3), i + 1);
        const QString name = QStringLiteral("reuse-%1.bin").arg(i);
        const QString path = dir.filePath(name);
        writeWholeFile(path, content);
        ASSERT_NO_THROW(ftp.Put(path, name)) << server->log().toStdString();
        EXPECT_EQ(readWholeFile(server->uploadDir() + QLatin1Char('/') + name), content);
    }
    EXPECT_TRUE(ftp.Connected());
    ftp.Disconnect();
    EXPECT_FALSE(server->log().contains(QLatin1String("did not reuse"))) << server->log();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsSessionReuse, ::testing::Values(
    SessionReuseCase{"proftpdTls13Active", TlsFtpServer::Kind::Proftpd, false, false},
    SessionReuseCase{"proftpdTls13Passive", TlsFtpServer::Kind::Proftpd, false, true},
    SessionReuseCase{"proftpdTls12Active", TlsFtpServer::Kind::Proftpd, true, false},
    SessionReuseCase{"proftpdTls12Passive", TlsFtpServer::Kind::Proftpd, true, true},
    SessionReuseCase{"vsftpdActive", TlsFtpServer::Kind::Vsftpd, false, false},
    SessionReuseCase{"vsftpdPassive", TlsFtpServer::Kind::Vsftpd, false, true},
    SessionReuseCase{"pyftpdlibActive", TlsFtpServer::Kind::Pyftpdlib, false, false},
    SessionReuseCase{"pureftpdPassive", TlsFtpServer::Kind::PureFtpd, false, true}),
    [](const ::testing::TestParamInfo<SessionReuseCase>& info) { return std::string(info.param.name); });

} // namespace
