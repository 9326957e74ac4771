/*
 * Assembles a reply from lines passed to add() and hands it over through take(). The first line
 * fixes the code and whether a closing line is awaited. take() must run before the next reply's
 * first line, or that line joins the old reply.
 */
#include "platform/ftp/ftp_reply.h"

#include "platform/text/cp1251.h"

#include <algorithm>

namespace {

bool startsWithCode(const QByteArray& line)
{
    return line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QString FtpReply::text() const
{
    QString out;
    for (const QString& line : lines) {
        out += line.mid(4);
        out += QLatin1String("\r\n");
    }
    return out;
}

bool FtpReply::isOneOf(std::initializer_list<int> codes) const
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

FtpReplyReader::Step FtpReplyReader::add(const QByteArray& line)
{
    // The 2 stands for the stripped line end, so empty lines count towards the limit too.
    bytes_ += line.size() + 2;
    if (bytes_ > kMaxBytes || reply_.lines.size() >= kMaxLines)
        return Step::Invalid;
    if (!started_) {
        if (!startsWithCode(line))
            return Step::Invalid;
        started_ = true;
        reply_.code = line.left(3).toInt();
        reply_.lines.append(cp1251::decode(line));
        if (line.size() > 3 && line[3] == '-') {
            // After "226-Done", "226 End" or a bare "226" ends the reply, while "226-More" does
            // not.
            closing_ = line.left(3) + ' ';
            return Step::NeedMore;
        }
        return Step::Complete;
    }
    reply_.lines.append(cp1251::decode(line));
    // The last line repeats the code followed by a blank; a bare code ends the reply too.
    if (line.startsWith(closing_) || line == closing_.left(3))
        return Step::Complete;
    return Step::NeedMore;
}

FtpReply FtpReplyReader::take()
{
    FtpReply done = std::move(reply_);
    reply_ = FtpReply{};
    closing_.clear();
    started_ = false;
    bytes_ = 0;
    return done;
}
