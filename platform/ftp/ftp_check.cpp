#include "platform/ftp/ftp_check.h"

#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/transport/id_exception.h"
#include "platform/ftp/ftp_session.h"
#include "platform/transport/transfer_status_texts.h"

using namespace ftp;

namespace {

constexpr int kFeatures = 211; // RFC 2389's reply to FEAT
// How fast a server is assumed to read a file for its checksum, at the least.
constexpr qint64 kChecksumBytesPerSecond = 50'000'000;

} // namespace

FtpCheck::FtpCheck(const ClientOptions& options, FtpDialogue& dialogue, FtpSession& session)
    : options_(options), dialogue_(dialogue), session_(session)
{
}

std::optional<ChecksumMethod> FtpCheck::method()
{
    if (askedOn_ != session_.connectionNumber()) {
        method_ = chooseMethod();
        askedOn_ = session_.connectionNumber();
    }
    return method_;
}

std::optional<ChecksumMethod> FtpCheck::chooseMethod()
{
    const FtpReply feat = dialogue_.command(QStringLiteral("FEAT"), std::nullopt);
    if (feat.code != kFeatures)
        return std::nullopt;
    ChecksumFeatures features = parseChecksumFeatures(feat.lines);
    const std::optional<ChecksumMethod> best = preferredChecksum(features);
    if (!best || !best->hashCommand || features.hashSelected == best->algorithm)
        return best;
    // HASH answers by the connection's current algorithm.
    const QString option = QStringLiteral("HASH ") + checksumName(best->algorithm);
    if (dialogue_.command(QStringLiteral("OPTS"), option).code == ftp_reply::CommandOk)
        return best;
    if (features.hashSelected)
        return ChecksumMethod{*features.hashSelected, true};
    features.hash.clear();
    return preferredChecksum(features);
}

RemoteChecksum FtpCheck::remoteChecksum(const QString& remoteName, const ChecksumMethod& wanted, qint64 size)
{
    // A connection made anew since the store (the data connection needed it) has its own
    // features and options.
    if (method() != wanted)
        return {};
    const QString verb = wanted.hashCommand ? QStringLiteral("HASH") : checksumXCommand(wanted.algorithm);
    dialogue_.requireSendableName(verb, remoteName);
    dialogue_.sendLine(verb + QLatin1Char(' ') + remoteName);
    // The server reads the whole file before it answers.
    const auto reading = std::chrono::milliseconds(std::max<qint64>(size, 0) / (kChecksumBytesPerSecond / 1000));
    const std::optional<FtpReply> reply = dialogue_.getReplyUntil(transport::deadlineAfter(options_.ReadTimeout) + reading);
    if (!reply) {
        session_.reconnect(ftp_status::kChecksumNotInTime);
        return {RemoteChecksum::Outcome::NoAnswer, {}};
    }
    const std::optional<QString> hex = wanted.hashCommand ? parseHashReply(*reply, wanted.algorithm)
                                                          : parseXChecksumReply(*reply, wanted.algorithm);
    if (!hex)
        return {};
    return {RemoteChecksum::Outcome::Told, FileChecksum{checksumName(wanted.algorithm), *hex}};
}
