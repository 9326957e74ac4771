/*
 * Pins how status_log::logLineFor turns a status text or server reply into a log line, as one
 * table of inputs and expected results. The rows cover three outcomes: a fixed Russian sentence,
 * no line at all, or the text itself with its carriage returns taken out. Rules that need the
 * whole text to be equal stand beside rules that only need a phrase inside it, and rows with small
 * deviations mark where each kind stops matching.
 */
#include "core/log/status_log.h"

#include <gtest/gtest.h>

#include <vector>

TEST(StatusLog, TranslationOfStatusTextsAndMessages)
{
    // A line of std::nullopt means that nothing is logged, which differs from an empty line: the
    // last row expects an empty text to yield an empty line.
    struct Case {
        const char* what;
        QString text;
        std::optional<QString> line;
    };
    const QString permission = QStringLiteral("Недостаточно прав для совершения действия");
    const QString wrongLogin = QStringLiteral("Неверное имя пользователя или пароль");
    // Equality is tested on the text as it arrives, before line breaks go: "Disconnected." with CR
    // LF misses its rule and comes out in English. Containment ignores what surrounds the phrase
    // but not its letter case, and the permission phrase wins over the login phrase in either
    // order. In texts passed through, a CR is removed together with the character behind it:
    // "abc\rdef" loses the d, and in "ab\r\r\ncd" the first CR takes the second, so the LF stays.
    const std::vector<Case> cases = {
        {"connected", QStringLiteral("Connected."), QStringLiteral("Соединение установлено.")},
        {"logged in", QStringLiteral("Connection established"), QStringLiteral("Ожидание команд.")},
        {"transfer starts", QStringLiteral("Starting FTP transfer"), QStringLiteral("Начата передача файла...")},
        {"disconnecting", QStringLiteral("Disconnecting."), QStringLiteral("Идёт отключение от сервера...")},
        {"disconnected", QStringLiteral("Disconnected."), QStringLiteral("Отключение завершено.")},
        {"transfer complete", QStringLiteral("Transfer complete"), std::nullopt},
        {"transfer aborted", QStringLiteral("Transfer aborted"), QStringLiteral("Transfer aborted")},
        {"resolving", QStringLiteral("Resolving hostname ftp.example.org."),
         QStringLiteral("Resolving hostname ftp.example.org.")},
        {"connecting", QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Connecting to 127.0.0.1.")},
        {"login refused", QStringLiteral("Not logged in.\r\n"), wrongLogin},
        {"login refusal inside a longer reply", QStringLiteral("Login incorrect, Not logged in (try again)\r\n"),
         wrongLogin},
        {"permission refused", QStringLiteral("Operation not permitted\r\n"), permission},
        {"permission wins, named first", QStringLiteral("Operation not permitted; Not logged in.\r\n"), permission},
        {"permission wins, named last", QStringLiteral("Not logged in; Operation not permitted\r\n"), permission},
        {"other letter case of a containment rule", QStringLiteral("not logged in.\r\n"),
         QStringLiteral("not logged in.")},
        {"other letter case of an equality rule", QStringLiteral("connected."), QStringLiteral("connected.")},
        {"equality means the whole text", QStringLiteral("Connected. "), QStringLiteral("Connected. ")},
        {"a status with its line break is no longer that status", QStringLiteral("Disconnected.\r\n"),
         QStringLiteral("Disconnected.")},
        {"nor is transfer complete", QStringLiteral("Transfer complete\r\n"), QStringLiteral("Transfer complete")},
        {"socket error joined", QStringLiteral("Socket Error # 111\r\nConnection refused."),
         QStringLiteral("Socket Error # 111Connection refused.")},
        {"two-line refusal joined", QStringLiteral("Requested action not taken.\r\nFile unavailable.\r\n"),
         QStringLiteral("Requested action not taken.File unavailable.")},
        {"CR at the very end", QStringLiteral("Closing\r"), QStringLiteral("Closing")},
        {"CR takes the letter behind it", QStringLiteral("abc\rdef"), QStringLiteral("abcef")},
        {"CR takes the CR behind it", QStringLiteral("ab\r\r\ncd"), QStringLiteral("ab\ncd")},
        {"a lone LF stays", QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo")},
        {"local file refused", QStringLiteral("Cannot open file \"/tmp/Игры/a.bin\". No such file or directory"),
         QStringLiteral("Cannot open file \"/tmp/Игры/a.bin\". No such file or directory")},
        {"empty text", QString(), QString()},
    };
    // The whole optional is compared, so a missing line and an empty one cannot pass for each
    // other; the label tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(status_log::logLineFor(c.text), c.line) << c.what;
}
