#include "platform/ftp/ftp_session.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/socket_failure.h"
#include "platform/ftp/tls_context.h"
#include "platform/ftp/tls_errors.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/trust_key.h"
#include "platform/transport/upload_transport.h"

#include <asio/error.hpp>

#include <algorithm>

using namespace ftp;
using namespace ftp_reply;
using tcp = asio::ip::tcp;
using Clock = SlicedIo::Clock;

namespace {

// TLS: the reply that lets the handshake begin (RFC 4217), and the bound on waiting for the
// server's closing alert when disconnecting.
constexpr int kAuthOk = 234;
constexpr std::chrono::milliseconds kTlsCloseWait{2000};

} // namespace

FtpSession::FtpSession(ClientOptions& options, TransportObserver& observer, SlicedIo& io, FtpDialogue& dialogue)
    : options_(options), observer_(observer), io_(io), dialogue_(dialogue), resolver_(io.context())
{
}

bool FtpSession::connected(bool busy)
{
    if (!dialogue_.isOpen())
        return false;
    if (busy)
        return true;
    if (dialogue_.control().peerHasClosed()) {
        dialogue_.loseLink();
        return false;
    }
    return true;
}

std::vector<tcp::endpoint> FtpSession::resolve(const transport::HostAndPort& target, Clock::time_point deadline)
{
    std::vector<tcp::endpoint> endpoints =
        transport::lookUpServer(io_, resolver_, target, deadline, [&] { observer_.status(hsResolving, ftp_status::resolving(target.host)); });
    // IPv4 candidates go first: PORT and PASV are what every server knows.
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
    endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
    return endpoints;
}

void FtpSession::openControl(const std::vector<tcp::endpoint>& candidates, Clock::time_point deadline)
{
    dialogue_.control().adopt(transport::connectToFirst(io_, candidates, deadline, [this](const tcp::endpoint& endpoint) {
        observer_.status(hsConnecting, ftp_status::connecting(transport::addressText(endpoint.address())));
    }));
    dialogue_.opened();
}

// Everything of Connect after the checks of the settings, shared with a reconnection. On any
// failure: "Disconnecting.", closes, "Disconnected.", raises. A reconnection inside a store
// goes back to the store's way of reporting a lost link afterwards.
void FtpSession::logIn()
{
    const FtpDialogue::LossReport outside = dialogue_.lossReport();
    dialogue_.setLossReport(FtpDialogue::LossReport::Silent);
    dialogue_.startAfresh();
    try {
        requireSafeCommandArgument(QStringLiteral("USER"), options_.Username);
        requireSafeCommandArgument(QStringLiteral("PASS"), options_.Password);
        if (options_.Host.isEmpty())
            throw EIdHostRequired();
        const std::optional<transport::HostAndPort> target = transport::parseHostAndPort(options_.Host, transport::kFtpDefaultPort);
        // An SFTP server is the SFTP transport's: its port speaks no FTP.
        if (!target || target->sftp)
            throw EIdInvalidHost(options_.Host);
        std::optional<QByteArray> trusted;
        if (target->tls && !options_.Fingerprint.trimmed().isEmpty()) {
            trusted = parseFingerprint(options_.Fingerprint);
            if (!trusted)
                throw EIdTlsBadFingerprint(options_.Fingerprint);
        }

        const auto deadline = transport::deadlineAfter(options_.ConnectTimeout);
        openControl(resolve(*target, deadline), deadline);
        observer_.status(hsConnected, ftp_status::kConnected);

        FtpDialogue::expect(dialogue_.getReply(), {ServiceReady});
        if (target->tls)
            startTls(*target, trusted);
        const FtpReply user = dialogue_.sendCommand(QStringLiteral("USER"), options_.Username, {LoggedIn, NeedPassword});
        if (user.code == NeedPassword)
            dialogue_.sendCommand(QStringLiteral("PASS"), options_.Password, {LoggedIn});
        if (target->tls) {
            // RFC 4217: no buffer size for TLS, and every data connection protected.
            dialogue_.sendCommand(QStringLiteral("PBSZ"), QStringLiteral("0"), {CommandOk});
            dialogue_.sendCommand(QStringLiteral("PROT"), QStringLiteral("P"), {CommandOk});
        }
        dialogue_.sendCommand(QStringLiteral("TYPE"), QStringLiteral("I"), {CommandOk});
        // Some servers do not know SYST; its answer is not used.
        dialogue_.sendCommand(QStringLiteral("SYST"), std::nullopt, {CommandOk, SystemType, SyntaxError});
        if (options_.Utf8) {
            // A server that does not know the option still takes UTF-8 bytes as they come.
            dialogue_.command(QStringLiteral("OPTS"), QStringLiteral("UTF8 ON"));
            dialogue_.useUtf8();
        }
    } catch (...) {
        dialogue_.setLossReport(outside);
        observer_.status(hsDisconnecting, ftp_status::kDisconnecting);
        dialogue_.closed();
        observer_.status(hsDisconnected, ftp_status::kDisconnected);
        throw;
    }
    dialogue_.setLossReport(outside);
    ++connections_;
    observer_.status(ftpReady, ftp_status::kConnectionEstablished);
}

void FtpSession::connect()
{
    folder_.reset();
    logIn();
}

// A store or a check left the server in an unknown state (it neither connected nor answered):
// a fresh connection is the only way to be in step again. Mode and folder carry over.
void FtpSession::reconnect(const QString& why)
{
    observer_.status(ftpTransfer, why);
    observer_.status(hsDisconnecting, ftp_status::kDisconnecting);
    dialogue_.closed();
    observer_.status(hsDisconnected, ftp_status::kDisconnected);
    logIn();
    if (folder_)
        dialogue_.sendCommand(QStringLiteral("CWD"), *folder_, {CommandOk, FileActionOk});
}

void FtpSession::disconnect()
{
    observer_.status(hsDisconnecting, ftp_status::kDisconnecting);
    if (dialogue_.isOpen())
        dialogue_.control().shutdownStream(transport::deadlineAfter(kTlsCloseWait));
    dialogue_.closed();
    observer_.status(hsDisconnected, ftp_status::kDisconnected);
}

void FtpSession::startTls(const transport::HostAndPort& target, const std::optional<QByteArray>& pinned)
{
    observer_.status(hsStatusText, tls_status::kNegotiating);
    dialogue_.sendLine(QStringLiteral("AUTH TLS"));
    const FtpReply auth = dialogue_.getReply();
    if (auth.code != kAuthOk)
        throw EIdTlsNotOffered(auth.code, auth.lines.value(0).mid(4));

    TlsChannel& channel = dialogue_.control().startTls(target.host, transport::deadlineAfter(options_.ReadTimeout));
    // Decided before the user name and the password go out.
    CertificateTrust trust;
    trust.pinned = pinned;
    trust.server = transport::trustKey(target.host, target.port);
    if (const auto entry = options_.TrustedServers.constFind(trust.server); entry != options_.TrustedServers.cend())
        trust.remembered = *entry;
    // A certificate the user trusted when asked holds for this client's later connections too:
    // a reconnection inside a store does not ask again.
    trust.ask = [this](const UnknownServer& unknown) {
        const TrustAnswer answer = observer_.trustUnknownServer(unknown);
        if (answer != TrustAnswer::Refuse)
            options_.TrustedServers.insert(unknown.server, unknown.fingerprint);
        return answer;
    };
    const bool byFingerprint = checkServerCertificate(channel, target.host, trust);
    observer_.status(hsStatusText, byFingerprint ? tls_status::establishedByFingerprint(channel.protocol())
                                       : tls_status::established(channel.protocol()));
}

void FtpSession::changeDir(const QString& folder)
{
    dialogue_.requireSendableName(QStringLiteral("CWD"), folder);
    dialogue_.sendCommand(QStringLiteral("CWD"), folder, {CommandOk, FileActionOk});
    folder_ = folder;
}

qint64 FtpSession::size(const QString& remoteName, bool passiveAhead)
{
    dialogue_.requireSendableName(QStringLiteral("SIZE"), remoteName);
    FtpReply reply;
    if (passiveAhead) {
        // Both replies are read here, in order; a PASV the server refuses leaves the next store
        // to ask for its port itself.
        dialogue_.sendLines({QStringLiteral("SIZE ") + remoteName, QStringLiteral("PASV")});
        reply = dialogue_.getReply();
        const FtpReply passive = dialogue_.getReply();
        if (passive.code == EnteringPassiveMode)
            dialogue_.keepPassiveReplyAhead(passive);
    } else {
        reply = dialogue_.command(QStringLiteral("SIZE"), remoteName);
    }
    if (reply.code != FileStatus || reply.lines.isEmpty())
        return -1;
    bool ok = false;
    const qint64 value = reply.lines.constLast().mid(4).trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}
