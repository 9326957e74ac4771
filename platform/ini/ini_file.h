#pragma once
// The settings file with the rules of Windows' profile functions (GetPrivateProfileStringA /
// WritePrivateProfileStringA), under the name TIniFile.
//
// Guarantees: nothing is cached, every read and write goes to the file on disk; reads never
// fail (a missing or unreadable file, section or key gives the default); a line that begins
// with "[" and has a "]" is a section header, whatever follows the "]" ("[main] ; a note" is the
// header of "main"), except in section "trust", where "[address]:port=value" is a key naming an
// IPv6 server ("[::1]:22=..."); a write touches only the one line it stores, keeps every other
// line as it was, writes Windows-1251 text with CR LF line ends, and never leaves a half-written
// file behind: the old file stays whole until the new one replaces it. A write that cannot be done raises EIniFileException.
#include "platform/errors/exception.h"

#include <QList>
#include <QString>

#include <utility>

// "Unable to write to <full path>"
class EIniFileException : public Exception {
public:
    explicit EIniFileException(const QString& fullPath);
};

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    // The value without surrounding blanks and one pair of matching quotes, at most 2047
    // characters; the default when the file, the section or the key is missing.
    QString ReadString(const QString& section, const QString& ident, const QString& def) const;
    void WriteString(const QString& section, const QString& ident, const QString& value);
    // Removes every line of the key in the section (the first section of that name); nothing to
    // remove writes nothing.
    void DeleteKey(const QString& section, const QString& ident);
    // Every key of the section with its value as ReadString gives it, in file order (the first
    // of several keys with one name, as ReadString reads it).
    QList<std::pair<QString, QString>> ReadSectionValues(const QString& section) const;

    // Any whole number other than 0 is on; text that is no 32-bit whole number gives the default.
    bool ReadBool(const QString& section, const QString& ident, bool def) const;
    // The whole number, or the default for text that is no 32-bit whole number.
    int ReadInteger(const QString& section, const QString& ident, int def) const;
    void WriteBool(const QString& section, const QString& ident, bool value);

private:
    QString fileName_;
};
