#include "core/log/status_log.h"

#include "core/text/new_text_file.h"
#include "platform/errors/exception.h"
#include "platform/ftp/id_status_texts.h"
#include "platform/text/cp1251.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>

#ifdef Q_OS_WIN
#include <QDir>

#include <algorithm>

#include "platform/windows_api.h"
#else
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#endif

namespace {

enum class Match { Equals, Contains };

struct Translation {
    Match match;
    QString text;
    std::optional<QString> line;
};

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
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0; cr = text.indexOf(QLatin1Char('\r'), cr))
        text.remove(cr, 2);
    return text;
}

// Beside the log, so that the final rename stays within one file system.
QString replacementPathFor(const QString& path)
{
#ifdef Q_OS_WIN
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    return path.left(slash + 1) + QStringLiteral(".log-%1.tmp")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

[[noreturn]] void raiseCreateError(const QString& path, int errnoValue)
{
    throw EFCreateError(path, systemErrorText(errnoValue));
}

} // namespace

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

    QString replacement;
    int failure = kNewTextFileExists;
    for (int attempt = 0; attempt < 100 && failure == kNewTextFileExists; ++attempt) {
        replacement = replacementPathFor(path);
        failure = writeNewTextFile(replacement, bytes);
    }
    if (failure != 0)
        raiseCreateError(path, failure);

#ifdef Q_OS_WIN
    const QString nativeReplacement = QDir::toNativeSeparators(replacement);
    const QString nativePath = QDir::toNativeSeparators(path);
    const auto* from = reinterpret_cast<const wchar_t*>(nativeReplacement.utf16());
    // Unlike rename(), a plain move refuses an existing target; the write-through flag returns
    // only once the new name is on the disk.
    if (!MoveFileExW(from, reinterpret_cast<const wchar_t*>(nativePath.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int moveError = static_cast<int>(GetLastError());
        DeleteFileW(from);
        raiseCreateError(path, moveError);
    }
#else
    if (std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) != 0) {
        const int renameError = errno;
        ::unlink(QFile::encodeName(replacement).constData());
        raiseCreateError(path, renameError);
    }
#endif
}
