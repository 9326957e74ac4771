/*
 * Turns the argument list into a Request in a single pass and supplies the texts for the terminal.
 * The action stays Start unless an option changes it, and file names are gathered along the way
 * but survive only for Start. Paths are worked out from their text alone, so a file that does not
 * exist is accepted here.
 */
#include "core/start/command_line.h"

#include "build_constants.h"

#include <QDir>

namespace command_line {

Request parse(const QStringList& arguments, const QString& startDir)
{
    Request request;
    const QDir start(startDir);
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // A lone "-" names a file, as it does for other programs that take file names.
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Only the first "--" ends the options; a later one is a file name. Started in
            // /home/u, "a.txt -- --help" gives Start with /home/u/a.txt and /home/u/--help.
            if (argument == QLatin1String("--")) {
                optionsEnded = true;
            } else if (argument == QLatin1String("--help")) {
                // The first of --help and --version wins, whatever follows.
                if (request.action == Action::Start)
                    request.action = Action::Help;
            } else if (argument == QLatin1String("--version")) {
                if (request.action == Action::Start)
                    request.action = Action::Version;
            } else {
                // Overrides an earlier --help or --version, and returning at once makes the first
                // unknown option the reported one.
                request.action = Action::UnknownOption;
                request.unknownOption = argument;
                request.files.clear();
                return request;
            }
            continue;
        }
        // An empty name would resolve to the start folder itself and put that folder in the queue.
        if (argument.isEmpty())
            continue;
        request.files << QDir::cleanPath(start.absoluteFilePath(argument));
    }
    // Files may come before or after --help, so they can be dropped only once the loop is done.
    if (request.action != Action::Start)
        request.files.clear();
    return request;
}

QString helpText()
{
    return QStringLiteral(
        "Использование: tervask-uploader [ПАРАМЕТР]... [ФАЙЛ]...\n"
        "Загружает очередь файлов с описаниями на FTP-сервер.\n"
        "ФАЙЛЫ встают в очередь, как при перетаскивании их в окно; относительные имена\n"
        "отсчитываются от текущей папки. Если программа уже запущена из этой папки,\n"
        "файлы передаются её окну.\n"
        "\n"
        "      --help     показать эту справку и выйти\n"
        "      --version  показать версию и выйти\n"
        "      --         дальше только имена файлов\n"
        "\n"
        "Настройки (setup.ini) и лог (log.txt) лежат в папке, из которой запущена программа.\n"
        "Код возврата: 0 — успех, 1 — запущенное окно не приняло файлы, 2 — неизвестный параметр.\n");
}

QString versionText()
{
    return QStringLiteral("tervask-uploader " TERVASK_VERSION "\n");
}

QString unknownOptionText(const QString& option)
{
    return QStringLiteral("tervask-uploader: неизвестный параметр «%1»; список параметров: tervask-uploader --help\n")
        .arg(option);
}

} // namespace command_line
