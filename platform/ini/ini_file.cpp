#include "platform/ini/ini_file.h"

#include "platform/files/files.h"
#include "platform/ini/profile_integer.h"
#include "platform/text/cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

// The profile functions return at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Lines as the file holds them, without their CR LF or LF ends.
QStringList splitLines(const QByteArray& bytes)
{
    QStringList lines = cp1251::decode(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the empty rest after the last line end
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

// Where the file's servers are remembered: there a key may name an IPv6 server, whose address
// is written in brackets ("[::1]:22=...").
const QString kServerKeySection = QStringLiteral("trust");

// "[address]:port=...": a key that names a server by its bracketed address and its port.
bool isBracketedServerKey(const QString& text)
{
    const qsizetype close = text.indexOf(u']');
    if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != u':')
        return false;
    qsizetype i = close + 2;
    const qsizetype digits = i;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9')
        ++i;
    if (i == digits)
        return false;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return i < text.size() && text.at(i) == u'=';
}

// What one line of the file is. A line that begins with "[" and has its "]" is a section
// header, whatever follows the "]" (a comment, or stray text); the one exception is a server
// key of the section that remembers servers.
struct Line {
    enum class Kind { Header, Key, Other };
    Kind kind = Kind::Other;
    QString name;     // the section's or the key's
    QString rawValue; // a key's value as the line holds it
};

std::optional<QString> headerNameOf(const QString& text)
{
    if (!text.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = text.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimBlanks(text.mid(1, close - 1));
}

Line keyOrOther(const QString& text)
{
    if (text.startsWith(u';'))
        return {}; // a comment
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return {};
    const QString name = trimBlanks(text.left(equals));
    if (name.isEmpty())
        return {};
    return Line{Line::Kind::Key, name, text.mid(equals + 1)};
}

// Every line of the file, in order; a line's meaning depends on the section it is in.
QList<Line> parseLines(const QStringList& lines)
{
    QList<Line> parsed;
    parsed.reserve(lines.size());
    bool inServerSection = false;
    for (const QString& line : lines) {
        const QString text = trimBlanks(line);
        const auto header = headerNameOf(text);
        if (header && !(inServerSection && isBracketedServerKey(text))) {
            inServerSection = sameName(*header, kServerKeySection);
            parsed.append(Line{Line::Kind::Header, *header, {}});
        } else {
            parsed.append(keyOrOther(text));
        }
    }
    return parsed;
}

// The lines (header, end) that follow the header of the first section with the given name.
struct SectionRange {
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionRange findSection(const QList<Line>& lines, const QString& section)
{
    SectionRange range;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind != Line::Kind::Header)
            continue;
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (sameName(lines.at(i).name, section))
            range.header = i;
    }
    if (range.header >= 0)
        range.end = lines.size();
    return range;
}

QString valueAsRead(const QString& rawValue)
{
    QString value = trimBlanks(rawValue);
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value.left(kMaxValueLength);
}

QString fullPathOf(const QString& fileName)
{
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> wholeFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The file's lines as a read sees them; none for a file that cannot be read, so every read
// gives its default.
QList<Line> linesToRead(const QString& fileName)
{
    const std::optional<QByteArray> bytes = wholeFile(fileName);
    return bytes ? parseLines(splitLines(*bytes)) : QList<Line>{};
}

// The file's lines before a change; none for a file that does not exist yet.
QStringList linesToChange(const QString& fileName)
{
    if (!QFile::exists(fileName))
        return {};
    // A file that exists but cannot be read would lose its other lines: refuse instead.
    const std::optional<QByteArray> bytes = wholeFile(fileName);
    if (!bytes)
        throw EIniFileException(fullPathOf(fileName));
    return splitLines(*bytes);
}

void saveLines(const QString& fileName, const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += cp1251::encode(line);
        bytes += "\r\n";
    }
    if (files::replaceWholeFile(fileName, bytes) != 0)
        throw EIniFileException(fullPathOf(fileName));
}

} // namespace

EIniFileException::EIniFileException(const QString& fullPath)
    : Exception(QStringLiteral("Unable to write to %1").arg(fullPath))
{
}

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    const QList<Line> lines = linesToRead(fileName_);
    const SectionRange range = findSection(lines, section);
    if (range.header < 0)
        return def;
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const Line& key = lines.at(i);
        if (key.kind == Line::Kind::Key && sameName(key.name, ident))
            return valueAsRead(key.rawValue);
    }
    return def;
}

QList<std::pair<QString, QString>> TIniFile::ReadSectionValues(const QString& section) const
{
    QList<std::pair<QString, QString>> values;
    const QList<Line> lines = linesToRead(fileName_);
    const SectionRange range = findSection(lines, section);
    for (qsizetype i = range.header + 1; range.header >= 0 && i < range.end; ++i) {
        const Line& key = lines.at(i);
        if (key.kind != Line::Kind::Key)
            continue;
        const bool seen = std::any_of(values.cbegin(), values.cend(),
                                      [&](const auto& value) { return sameName(value.first, key.name); });
        if (!seen)
            values.append({key.name, valueAsRead(key.rawValue)});
    }
    return values;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    QStringList lines = linesToChange(fileName_);
    const QString keyLine = ident + u'=' + value;
    const QList<Line> parsed = parseLines(lines);
    const SectionRange range = findSection(parsed, section);
    if (range.header < 0) {
        lines << u'[' + section + u']' << keyLine;
    } else {
        qsizetype lastKeyLine = range.header;
        qsizetype found = -1;
        for (qsizetype i = range.header + 1; i < range.end; ++i) {
            const Line& key = parsed.at(i);
            if (key.kind != Line::Kind::Key)
                continue;
            lastKeyLine = i;
            if (found < 0 && sameName(key.name, ident)) {
                found = i;
                // The key keeps the spelling the file gives it; only the value changes.
                lines[i] = key.name + u'=' + value;
            }
        }
        if (found < 0)
            lines.insert(lastKeyLine + 1, keyLine);
    }
    saveLines(fileName_, lines);
}

void TIniFile::DeleteKey(const QString& section, const QString& ident)
{
    QStringList lines = linesToChange(fileName_);
    const QList<Line> parsed = parseLines(lines);
    const SectionRange range = findSection(parsed, section);
    bool removed = false;
    for (qsizetype i = range.end - 1; range.header >= 0 && i > range.header; --i) {
        if (parsed.at(i).kind == Line::Kind::Key && sameName(parsed.at(i).name, ident)) {
            lines.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        saveLines(fileName_, lines);
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool def) const
{
    const auto number = ini::parseProfileInteger(ReadString(section, ident, QString()));
    return number ? *number != 0 : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int def) const
{
    return ini::parseProfileInteger(ReadString(section, ident, QString())).value_or(def);
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}
