#include "core/run/trust_question.h"

namespace trust_question {

namespace {

enum Answer { kThisRun, kRemember, kCancel };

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
    details << QStringLiteral("Причина: %1").arg(server.reason) << server.details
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
    default:
        return TrustAnswer::Refuse;
    }
}

} // namespace trust_question
