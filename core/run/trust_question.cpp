/*
 * Turns an unverified server into a question for the user, and the index of the chosen button back
 * into a trust decision. about() picks the heading and fingerprint label by the kind of key, then
 * adds the reason and the known facts, one per line. answerFor() reads the index by the same order
 * in which about() lists the captions, so the two must change together. Nothing is stored here:
 * both work from their arguments alone.
 */
#include "core/run/trust_question.h"

#include <QLocale>

namespace trust_question {

namespace {

// The values are positions in the `answers` list that about() fills: 0 for this run, 1 for
// remembering, 2 for cancel. Reordering the captions without these would turn one choice into
// another.
enum Answer { kThisRun, kRemember, kCancel };

// Returns a clause without a capital or full stop, since reasonText() joins several into one line.
// `detail` is used just for a wrong address, a wrong host name and the general chain error.
QString problemText(const CertificateProblem& problem)
{
    using Kind = CertificateProblem::Kind;
    switch (problem.kind) {
    case Kind::SelfSigned:
        return QStringLiteral("сертификат самоподписанный, его не выдавал доверенный центр сертификации");
    case Kind::SelfSignedInChain:
        return QStringLiteral("цепочка сертификатов ведёт к самоподписанному сертификату, которому нет доверия");
    case Kind::UnknownIssuer:
        return QStringLiteral("издатель сертификата неизвестен: это не доверенный центр сертификации");
    case Kind::Untrusted:
        return QStringLiteral("сертификат выдан центром сертификации, которому нет доверия");
    case Kind::Expired:
        return QStringLiteral("срок действия сертификата истёк");
    case Kind::NotYetValid:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case Kind::WrongAddress:
        return QStringLiteral("сертификат выдан не для адреса %1").arg(problem.detail);
    case Kind::WrongHostName:
        return QStringLiteral("сертификат выдан не для имени «%1»").arg(problem.detail);
    case Kind::OtherChainError:
        break;
    }
    // The TLS library names its rarer faults only in English.
    return QStringLiteral("цепочка сертификатов не прошла проверку (%1)").arg(problem.detail);
}

// Converts to UTC because factLines() labels the times GMT. The quotes in the pattern keep "г." as
// literal text, and the fixed Russian locale gives Russian month names whatever the system's
// language.
QString russianTime(const QDateTime& time)
{
    if (!time.isValid())
        return QStringLiteral("(неизвестно)");
    return QLocale(QLocale::Russian, QLocale::Russia).toString(time.toUTC(), QStringLiteral("d MMMM yyyy 'г.' HH:mm:ss"));
}

QString reasonText(const UnknownServer& server)
{
    if (server.key == UnknownServer::Key::SshHostKey)
        return QStringLiteral("ключ не записан ни в known_hosts, ни среди доверенных серверов в setup.ini");
    QStringList reasons;
    for (const CertificateProblem& problem : server.problems)
        reasons << problemText(problem);
    // A certificate can fail in several ways at once, so an expired self-signed one can show both
    // reasons, parted by "; ".
    return reasons.join(QStringLiteral("; "));
}

QStringList factLines(const UnknownServer& server)
{
    if (server.key == UnknownServer::Key::SshHostKey)
        return {QStringLiteral("Тип ключа: %1").arg(server.keyType)};
    const CertificateFacts& certificate = server.certificate;
    // Both dates go into one arg() call, which fills %1 and %2 in a single pass.
    return {QStringLiteral("Кому выдан: %1").arg(certificate.subject),
            QStringLiteral("Кем выдан: %1").arg(certificate.issuer),
            QStringLiteral("Действителен с %1 по %2 (GMT)")
                .arg(russianTime(certificate.validFrom), russianTime(certificate.validTo))};
}

} // namespace

RunQuestion about(const UnknownServer& server)
{
    RunQuestion question;
    question.title = QStringLiteral("Неизвестный сервер");
    QStringList details;
    if (server.key == UnknownServer::Key::TlsCertificate) {
        question.heading = QStringLiteral("Сертификат сервера %1 не прошёл проверку. Передавать файлы на этот "
                                          "сервер, доверяя ему?").arg(server.server);
        details << QStringLiteral("Отпечаток SHA-256: %1").arg(server.fingerprint);
    } else {
        question.heading = QStringLiteral("Ключ сервера %1 неизвестен. Передавать файлы на этот сервер, доверяя "
                                          "ему?").arg(server.server);
        details << QStringLiteral("Отпечаток ключа: %1").arg(server.fingerprint);
    }
    // The empty string becomes a blank line that sets the advice apart from the facts.
    details << QStringLiteral("Причина: %1").arg(reasonText(server)) << factLines(server)
            << QString()
            << QStringLiteral("Сверьте отпечаток с тем, что сообщил владелец сервера.");
    question.details = details.join(QLatin1Char('\n'));
    question.answers = {QStringLiteral("Доверять в этот раз"), QStringLiteral("Доверять всегда"),
                        QStringLiteral("Отмена")};
    question.cancelAnswer = kCancel;
    return question;
}

TrustAnswer answerFor(int answer)
{
    switch (answer) {
    case kThisRun:
        return TrustAnswer::ThisRun;
    case kRemember:
        return TrustAnswer::Remember;
    // Cancel and any index outside the list end here, so trust is given only for the two explicit
    // answers.
    default:
        return TrustAnswer::Refuse;
    }
}

} // namespace trust_question
