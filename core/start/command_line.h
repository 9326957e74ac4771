#pragma once
// What the program's arguments ask for: the options in the GNU form (--help, --version, "--"
// ending the options) and the files to queue, made absolute against the folder the program was
// started in before they are queued or handed to a running window. Texts for the terminal are
// returned as QString; the caller writes them out in UTF-8.
#include <QString>
#include <QStringList>

namespace command_line {

enum class Action { Start, Help, Version, UnknownOption };

struct Request {
    Action action = Action::Start;
    QStringList files;      // absolute, in the order given (Start)
    QString unknownOption;  // the first option not understood (UnknownOption)
};

// `arguments` without the program's name; `startDir` is the folder the program was started in.
Request parse(const QStringList& arguments, const QString& startDir);

QString helpText();
QString versionText();
// One line, ending in a line break.
QString unknownOptionText(const QString& option);

// The exit status of a start that named an unknown option.
inline constexpr int kUsageStatus = 2;

} // namespace command_line
