// The question about a server that could not be checked, as the user reads it: in Russian
// throughout, the reasons, the certificate's names and its validity in GMT, or the host key's
// type; the answers and which of them refuses.
#include "core/run/trust_question.h"

#include <gtest/gtest.h>

namespace {

using Kind = CertificateProblem::Kind;

// Fills every certificate field, so that one case differs from another only in its problems. Tests
// that change a single field rely on the rest staying as set here.
UnknownServer certificateServer(QList<CertificateProblem> problems)
{
    UnknownServer server;
    server.key = UnknownServer::Key::TlsCertificate;
    server.server = QStringLiteral("files.example.org:21");
    server.fingerprint = QStringLiteral("AB:CD");
    // This English text is in no expected question. If the wording were taken from here and not
    // from the problems, the comparisons of the Russian lines would fail.
    server.reason = QStringLiteral("it is not issued by a trusted authority (self-signed certificate)");
    server.problems = std::move(problems);
    // The Cyrillic issuer shows that names outside ASCII come through whole. The start has a
    // one-digit day and hour: it is expected as "2 января 2025 г. 03:04:05", the day without a
    // leading zero and the hour with one.
    server.certificate = {QStringLiteral("CN=files.example.org"), QStringLiteral("CN=Someone,O=Их"),
                          QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC),
                          QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), Qt::UTC)};
    return server;
}

struct ReasonCase {
    const char* name;
    QList<CertificateProblem> problems;
    QString reason;
};

// GoogleTest finds this by the argument's type and prints the case name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class TrustQuestionReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(TrustQuestionReason, IsWordedInRussian)
{
    const RunQuestion question = trust_question::about(certificateServer(GetParam().problems));
    const QStringList lines = question.details.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("Причина: ") + GetParam().reason);
}

// The second value of a problem reaches the user for three of these kinds: the library's words in
// brackets, the address, and the host name in «». For the other kinds it must not show, which "x"
// or an English message would reveal. Several problems make one line, joined with "; " in list
// order, so the self-signed reason comes before the wrong name.
INSTANTIATE_TEST_SUITE_P(
    Problems, TrustQuestionReason,
    ::testing::Values(
        ReasonCase{"SelfSigned", {{Kind::SelfSigned, "self-signed certificate"}},
                   "сертификат самоподписанный, его не выдавал доверенный центр сертификации"},
        ReasonCase{"SelfSignedInChain", {{Kind::SelfSignedInChain, "x"}},
                   "цепочка сертификатов ведёт к самоподписанному сертификату, которому нет доверия"},
        ReasonCase{"UnknownIssuer", {{Kind::UnknownIssuer, "unable to get local issuer certificate"}},
                   "издатель сертификата неизвестен: это не доверенный центр сертификации"},
        ReasonCase{"Untrusted", {{Kind::Untrusted, "x"}}, "сертификат выдан центром сертификации, которому нет доверия"},
        ReasonCase{"Expired", {{Kind::Expired, "certificate has expired"}}, "срок действия сертификата истёк"},
        ReasonCase{"NotYetValid", {{Kind::NotYetValid, "x"}}, "срок действия сертификата ещё не начался"},
        ReasonCase{"OtherChainErrorKeepsTheLibrarysWords", {{Kind::OtherChainError, "certificate revoked"}},
                   "цепочка сертификатов не прошла проверку (certificate revoked)"},
        ReasonCase{"WrongAddress", {{Kind::WrongAddress, "127.0.0.1"}}, "сертификат выдан не для адреса 127.0.0.1"},
        ReasonCase{"WrongHostNameAsTyped", {{Kind::WrongHostName, "Пример.рф"}},
                   "сертификат выдан не для имени «Пример.рф»"},
        ReasonCase{"TwoReasons", {{Kind::SelfSigned, "x"}, {Kind::WrongHostName, "localhost"}},
                   "сертификат самоподписанный, его не выдавал доверенный центр сертификации; "
                   "сертификат выдан не для имени «localhost»"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustQuestion, ACertificateIsDescribedInRussianWithItsTimesInGmt)
{
    const RunQuestion question = trust_question::about(certificateServer({{Kind::SelfSigned, "x"}}));
    EXPECT_EQ(question.title, QStringLiteral("Неизвестный сервер"));
    EXPECT_EQ(question.heading, QStringLiteral("Сертификат сервера files.example.org:21 не прошёл проверку. "
                                               "Передавать файлы на этот сервер, доверяя ему?"));
    // The whole text is compared, so the order of the lines, the blank line before the advice and
    // the missing final line break are fixed too.
    EXPECT_EQ(question.details,
              QStringLiteral("Отпечаток SHA-256: AB:CD\n"
                             "Причина: сертификат самоподписанный, его не выдавал доверенный центр сертификации\n"
                             "Кому выдан: CN=files.example.org\n"
                             "Кем выдан: CN=Someone,O=Их\n"
                             "Действителен с 2 января 2025 г. 03:04:05 по 31 декабря 2026 г. 23:59:59 (GMT)\n"
                             "\n"
                             "Сверьте отпечаток с тем, что сообщил владелец сервера."));
    // The position of a label is its meaning: answerFor() turns 0 into ThisRun and 1 into
    // Remember. Reordering the labels without that mapping would make the label for one time
    // return Remember.
    EXPECT_EQ(question.answers, (QStringList{QStringLiteral("Доверять в этот раз"), QStringLiteral("Доверять всегда"),
                                             QStringLiteral("Отмена")}));
    EXPECT_EQ(trust_question::answerFor(question.cancelAnswer), TrustAnswer::Refuse);
    EXPECT_EQ(trust_question::answerFor(0), TrustAnswer::ThisRun);
    EXPECT_EQ(trust_question::answerFor(1), TrustAnswer::Remember);
}

TEST(TrustQuestion, AnUnreadableCertificateTimeIsSaidToBeUnknown)
{
    UnknownServer server = certificateServer({{Kind::SelfSigned, "x"}});
    // A default QDateTime is invalid. Only the end of the period is replaced by "(неизвестно)";
    // the start and the GMT mark stay.
    server.certificate.validTo = QDateTime();
    EXPECT_TRUE(trust_question::about(server).details.contains(
        QStringLiteral("Действителен с 2 января 2025 г. 03:04:05 по (неизвестно) (GMT)")));
}

TEST(TrustQuestion, AHostKeyIsDescribedInRussian)
{
    UnknownServer server;
    server.key = UnknownServer::Key::SshHostKey;
    // An IPv6 address with its brackets and port must reach the heading unchanged.
    server.server = QStringLiteral("[::1]:22");
    server.fingerprint = QStringLiteral("SHA256:abc");
    server.reason = QStringLiteral("it is not known for this server");
    server.keyType = QStringLiteral("ssh-ed25519");
    const RunQuestion question = trust_question::about(server);
    EXPECT_EQ(question.heading,
              QStringLiteral("Ключ сервера [::1]:22 неизвестен. Передавать файлы на этот сервер, доверяя ему?"));
    EXPECT_EQ(question.details,
              QStringLiteral("Отпечаток ключа: SHA256:abc\n"
                             "Причина: ключ не записан ни в known_hosts, ни среди доверенных серверов в setup.ini\n"
                             "Тип ключа: ssh-ed25519\n"
                             "\n"
                             "Сверьте отпечаток с тем, что сообщил владелец сервера."));
}

} // namespace
