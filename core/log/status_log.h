#pragma once
// The status log's decisions: which line a status text or failure message of the FTP client
// becomes, and how the whole log is saved to "log.txt". The translation is one table, checked in
// order and compared exactly, so the FTP layer must report exactly these texts.
#include <QString>
#include <QStringList>
#include <optional>

namespace status_log {

// The log line for a status text or failure message, or nothing for "Transfer complete".
// Known statuses become Russian lines; a text that mentions a refused operation or a refused
// log-in becomes the matching Russian line (the first rule wins); any other text is logged with
// each CR removed together with the character behind it, which joins a reply's lines.
std::optional<QString> logLineFor(const QString& statusOrMessage);

// Writes the lines as Windows-1251 text, each followed by CR LF, and puts the file in the place of
// `path` in one step: a save that fails or is interrupted leaves the previous file as it was.
// A failure raises EFCreateError: "Cannot create file "<path>". <the system's reason>".
void saveLogFile(const QString& path, const QStringList& lines);

} // namespace status_log
