#pragma once
// The one place where text becomes bytes and bytes become text. Everything the program writes
// (setup.ini, log.txt, description files, FTP command arguments) is single-byte Windows-1251.
// A character that has no Windows-1251 byte is written as '?', as Windows' own conversion does,
// so a save or an upload never fails because of an exotic character.
#include <QByteArray>
#include <QString>

namespace cp1251 {

QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);

// True when every character of the text has its own Windows-1251 byte.
bool canEncode(const QString& text);

} // namespace cp1251
