/*
 * Turns FTP client texts into log lines and writes a finished log to disk. logLineFor walks the
 * rules from translations() and falls back to the text itself, flattened to one line, when none
 * holds. saveLogFile works apart from that: it takes lines as given and translates nothing.
 */
#include "core/log/status_log.h"

#include "platform/errors/exception.h"
#include "platform/files/files.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/text/cp1251.h"

#include <array>

namespace {

enum class Match { Equals, Contains };

struct Translation {
    Match match;
    QString text;
    // Empty means the text is known but gets no log line, which differs from a text that no rule
    // matches.
    std::optional<QString> line;
};

// The array size must equal the number of rules: a spare slot would be an Equals rule with an
// empty text and would swallow an empty message.
const std::array<Translation, 8>& translations()
{
    static const std::array<Translation, 8> table = {{
        {Match::Equals, ftp_status::kConnected, QStringLiteral("Соединение установлено.")},
        {Match::Equals, ftp_status::kConnectionEstablished, QStringLiteral("Ожидание команд.")},
        {Match::Equals, ftp_status::kStartingTransfer, QStringLiteral("Начата передача файла...")},
        {Match::Equals, ftp_status::kDisconnecting, QStringLiteral("Идёт отключение от сервера...")},
        {Match::Equals, ftp_status::kDisconnected, QStringLiteral("Отключение завершено.")},
        {Match::Contains, QStringLiteral("Operation not permitted"),
         QStringLiteral("Недостаточно прав для совершения действия")},
        {Match::Contains, QStringLiteral("Not logged in"), QStringLiteral("Неверное имя пользователя или пароль")},
        {Match::Equals, ftp_status::kTransferComplete, std::nullopt},
    }};
    return table;
}

// Server replies end each line in CR LF; the log keeps one line per entry.
QString withLineBreaksRemoved(QString text)
{
    // The search resumes at the same index because the following text has moved there:
    // "a\r\nb\r\nc" becomes "ab\r\nc", then "abc". An LF without a CR before it stays.
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0; cr = text.indexOf(QLatin1Char('\r'), cr))
        text.remove(cr, 2);
    return text;
}

} // namespace

namespace status_log {

std::optional<QString> logLineFor(const QString& statusOrMessage)
{
    for (const Translation& rule : translations()) {
        const bool holds = rule.match == Match::Equals ? statusOrMessage == rule.text
                                                        : statusOrMessage.contains(rule.text);
        if (holds)
            return rule.line;
    }
    return withLineBreaksRemoved(statusOrMessage);
}

void saveLogFile(const QString& path, const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += cp1251::encode(line) + "\r\n";
    if (const int failure = files::replaceWholeFile(path, bytes); failure != 0)
        throw EFCreateError(path, errors::systemErrorText(failure));
}

} // namespace status_log
