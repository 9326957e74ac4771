#pragma once
// One reply of the server, single- or multi-line (RFC 959 4.2): "123-First line" ... "123 Last".
// FtpReplyReader assembles it line by line; the lines are kept as the server sent them, decoded
// from Windows-1251.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

struct FtpReply {
    int code = 0;
    QStringList lines;

    // The text a refusal shows: every line without its first four characters, each line followed
    // by CR LF. (Lines inside a multi-line reply lose four characters too, whatever they hold.)
    QString text() const;
    bool isOneOf(std::initializer_list<int> codes) const;
};

class FtpReplyReader {
public:
    enum class Step { NeedMore, Complete, Invalid };

    // A whole reply is bounded too, so an endless multi-line reply cannot fill the memory.
    static constexpr int kMaxLines = 10000;
    static constexpr qsizetype kMaxBytes = 1024 * 1024;

    // Feeds the next line, without its line end. Invalid when the first line has no code, or
    // when the reply grows past kMaxLines lines or kMaxBytes bytes.
    Step add(const QByteArray& line);
    // The assembled reply; valid after add() returned Complete. Resets the reader.
    FtpReply take();

private:
    FtpReply reply_;
    QByteArray closing_; // "123 " once the first line announced a multi-line reply
    bool started_ = false;
    qsizetype bytes_ = 0;
};
