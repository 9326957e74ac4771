#include "platform/ftp/id_ftp.h"

#include "platform/ftp/control_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/ftp/host_port.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/ftp/local_file.h"
#include "platform/ftp/sliced_io.h"
#include "platform/ftp/socket_failure.h"
#include "platform/ftp/socket_io.h"
#include "platform/ftp/tls_context.h"
#include "platform/ftp/tls_errors.h"
#include "platform/text/cp1251.h"

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

using namespace ftp;

namespace {

using tcp = asio::ip::tcp;
using namespace ftp_reply;
using Clock = SlicedIo::Clock;

// Pieces written to the data connection; the progress callback follows each one.
constexpr std::size_t kPieceSize = 32768;
// The local file is read in large chunks, which are then written piece by piece.
constexpr std::size_t kFileChunkSize = 1024 * 1024;
// How long active mode waits for the server's data connection before it falls back to passive
// mode. A server that can reach us connects within milliseconds; one behind a firewall never.
constexpr std::chrono::milliseconds kActiveConnectWait{10000};
// How long the client waits for a reply that may not come: the second reply after a lone 426 or
// 450, and the reply to a store whose data connection never arrived.
constexpr std::chrono::milliseconds kSettleWait{2000};
// TLS: the reply that lets the handshake begin (RFC 4217), and the bound on waiting for the
// server's closing alert when disconnecting.
constexpr int kAuthOk = 234;
constexpr std::chrono::milliseconds kTlsCloseWait{2000};

void throwIfFailed(const asio::error_code& error)
{
    if (error)
        raiseSocketFailure(error);
}

QString addressText(const asio::ip::address& address)
{
    return QString::fromStdString(address.to_string());
}

bool isPreliminary(const FtpReply& reply)
{
    return reply.isOneOf({DataConnectionAlreadyOpen, FileStatusOk});
}

bool isRefusal(const FtpReply& reply)
{
    return reply.code >= 400 && reply.code < 600;
}

// A resumed store that cannot go on where it stopped: the store starts again from byte 0, in
// the same call. Carries the status text that says why.
struct ResumeNotPossible {
    QLatin1String reason;
};

} // namespace

class TIdFTP::Impl {
public:
    explicit Impl(TIdFTP& owner) : owner_(owner)
    {
        io_.onIdle = [this] {
            if (owner_.OnIdle)
                owner_.OnIdle();
        };
        io_.abortRequested = [this] {
            actOnStopRequest();
            return aborted_ || interruptPassed();
        };
    }

    ~Impl() { closeAll(); }

    bool connected();
    void connect();
    void disconnect();
    void changeDir(const QString& folder);
    qint64 size(const QString& remoteName);
    void put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt,
             const std::optional<LocalFileStamp>& resumeStamp);
    void abort();
    void interrupt();
    void requestStop() { stopRequested_ = true; }
    bool lastTransferAborted() const { return lastTransferAborted_; }
    bool lastResumeRefused() const { return lastResumeRefused_; }
    bool inPassiveMode() const { return passive_; }
    qint64 lastPosition() const { return lastPosition_; }

private:
    // Open: usable. Lost: closed after the server closed it or a failure; commands raise
    // "Disconnected.". Closed: never opened or disconnected; commands raise "Not Connected".
    enum class Link { Closed, Open, Lost };

    // How one try of a store in active mode ended.
    enum class ActiveOutcome { Stored, FallBack };

    // How the wait for the server's active data connection ended.
    enum class DataArrival { Connected, ReplyFirst, NotInTime };

    // Nested operations (from inside a callback's event pump) would tear the running one apart.
    class BusyScope {
    public:
        explicit BusyScope(Impl& impl) : impl_(impl)
        {
            if (impl_.busy_)
                throw EIdBusy();
            impl_.busy_ = true;
        }
        ~BusyScope() { impl_.busy_ = false; }

    private:
        Impl& impl_;
    };

    // What a store sends: the verb and its argument (none for STOU).
    struct StoreCommand {
        QString verb;
        std::optional<QString> argument;

        QString line() const { return argument ? verb + QLatin1Char(' ') + *argument : verb; }
    };

    // One store of a file: what it sends and from where in the file. `resuming` when it goes on
    // with a broken store at `restartAt`; `stamp` is then what the local file must still be.
    struct StoreRequest {
        StoreCommand command;
        qint64 restartAt = 0;
        bool resuming = false;
        std::optional<LocalFileStamp> stamp;
    };

    void status(TIdStatus kind, const QString& text)
    {
        if (owner_.OnStatus)
            owner_.OnStatus(&owner_, kind, text);
    }

    bool interruptPassed() const { return interruptAt_ && Clock::now() >= *interruptAt_; }

    // A stop asked for from another thread, acted on here, on the thread that runs the
    // operation: the data transfer under way is aborted, any other wait gets its grace.
    void actOnStopRequest()
    {
        if (!stopRequested_.exchange(false))
            return;
        if (transferring_)
            abort();
        else
            interrupt();
    }

    void requireLink() const
    {
        if (link_ == Link::Lost)
            throw EIdClosedSocket();
        if (link_ != Link::Open)
            throw EIdNotConnected();
    }

    void checkAborted() const
    {
        if (aborted_)
            throw EIdConnClosedGracefully();
    }

    // The control connection can no longer be trusted to be in step: close it. Inside Connect
    // the failure path reports the disconnection itself.
    void loseLink()
    {
        closeAll();
        link_ = Link::Lost;
        if (connecting_)
            return;
        // Within a store, "Transfer complete" comes first: the caller reads the last status.
        if (storing_ && !completeReported_)
            disconnectPending_ = true;
        else
            status(hsDisconnected, ftp_status::kDisconnected);
    }

    void closeData()
    {
        asio::error_code ignored;
        data_.close(ignored);
        listener_.close(ignored);
    }

    void closeAll()
    {
        closeData();
        control_.close();
    }

    QByteArray encodeLine(const QString& line) const { return utf8_ ? line.toUtf8() : cp1251::encode(line); }
    // Refuses a remote name or folder that cannot go on the wire as it is.
    void requireSendableName(const QString& verb, const QString& name) const;

    void sendLine(const QString& line);
    FtpReply getReply();
    // A reply within `wait`, or nothing when none came in time (the connection stays usable and a
    // reply that has begun to arrive is kept for the next read).
    std::optional<FtpReply> getReplyWithin(std::chrono::milliseconds wait);
    FtpReply readReplyUntil(Clock::time_point deadline);
    static FtpReply expect(FtpReply reply, std::initializer_list<int> accepted);
    FtpReply command(const QString& verb, const std::optional<QString>& argument);
    FtpReply sendCommand(const QString& verb, const std::optional<QString>& argument, std::initializer_list<int> accepted);

    std::vector<tcp::endpoint> resolve(const HostAndPort& target, Clock::time_point deadline);
    void openControl(const std::vector<tcp::endpoint>& candidates, Clock::time_point deadline);
    void logIn();
    void reconnect();

    qint64 remoteSize(const QString& remoteName);

    // The data connection of a store.
    void storeWithFallback(LocalFile& file, const StoreRequest& request);
    ActiveOutcome storeActive(LocalFile& file, const StoreRequest& request);
    ActiveOutcome noDataConnectionInTime();
    void storePassive(LocalFile& file, const StoreRequest& request);
    StoreCommand prepareStore(const StoreRequest& request);
    void checkStoreStarted(const FtpReply& reply, const StoreRequest& request);
    std::pair<QString, QString> openListener();
    DataArrival awaitActiveDataConnection(Clock::time_point deadline);
    Clock::time_point activeConnectDeadline() const;
    void connectPassive();
    tcp::socket& dataConnectionReady();
    void transferAndFinish(LocalFile& file, const StoreRequest& request);
    void sendFile(tcp::socket& socket, LocalFile& file, const StoreRequest& request);
    void requireUnchangedFile(const LocalFile& file, const StoreRequest& request) const;
    void writeData(tcp::socket& socket, const char* data, std::size_t size);
    void startTls(const HostAndPort& target, const std::optional<QByteArray>& trusted);
    void startDataTls();
    void readFinalReply();
    void readFinalReplyAfterFailure();
    void reportTransferComplete();

    TIdFTP& owner_;
    // Declared first so that it outlives every socket bound to it.
    SlicedIo io_;
    ControlConnection control_{io_};
    tcp::acceptor listener_{io_.context()};
    tcp::socket data_{io_.context()};
    tcp::resolver resolver_{io_.context()};
    tcp::resolver::results_type resolved_;
    std::vector<char> fileBuffer_;
    // TLS ("ftpes://"): the settings of this connection, the server as typed (the data
    // connections present themselves to it too), its certificate's fingerprint (each data
    // connection must show the same) and the data connection's stream. The stream is destroyed
    // only outside its own waits (an abort merely closes its socket).
    std::unique_ptr<TlsContext> tlsContext_;
    QString tlsHost_;
    QByteArray serverFingerprint_;
    std::unique_ptr<TlsChannel> dataTls_;

    Link link_ = Link::Closed;
    bool aborted_ = false;
    std::optional<Clock::time_point> interruptAt_;
    bool busy_ = false;
    bool connecting_ = false;
    bool lastTransferAborted_ = false;
    bool lastResumeRefused_ = false;
    qint64 lastPosition_ = 0;
    // Per connection: passive mode (from Passive, or after an active failure), UTF-8 names, the
    // folder of the last successful CWD (for a reconnection), and whether a second reply after
    // a lone 426/450 may still come.
    bool passive_ = false;
    bool utf8_ = false;
    std::optional<QString> folder_;
    bool lateReplyPossible_ = false;
    // A stop asked for from any thread and not yet acted on; whether file bytes are being
    // written (a stop then aborts the transfer).
    std::atomic<bool> stopRequested_{false};
    bool transferring_ = false;
    // Per store: a store runs, "Transfer complete" has been reported, and a lost link waits to
    // be reported after it.
    bool storing_ = false;
    bool completeReported_ = false;
    bool disconnectPending_ = false;
};

void TIdFTP::Impl::requireSendableName(const QString& verb, const QString& name) const
{
    requireSafeCommandArgument(verb, name);
    if (!utf8_ && !cp1251::canEncode(name))
        throw EIdUnencodableName(name);
}

void TIdFTP::Impl::sendLine(const QString& line)
{
    requireLink();
    checkAborted();
    try {
        control_.writeLine(encodeLine(line), deadlineAfter(owner_.WriteTimeout));
    } catch (const EIdException&) {
        if (!aborted_)
            loseLink();
        throw;
    }
}

FtpReply TIdFTP::Impl::readReplyUntil(Clock::time_point deadline)
{
    FtpReply reply = control_.readReply(deadline);
    // A lone 426/450 may be followed by its second reply after the client went on: that reply
    // comes before the answer to the next command, so it is recognised and skipped here.
    if (lateReplyPossible_) {
        lateReplyPossible_ = false;
        if (reply.isOneOf({ClosingDataConnection, DataConnectionOpenNoTransfer}))
            reply = control_.readReply(deadline);
    }
    return reply;
}

FtpReply TIdFTP::Impl::getReply()
{
    requireLink();
    checkAborted();
    try {
        return readReplyUntil(deadlineAfter(owner_.ReadTimeout));
    } catch (const EIdException&) {
        if (!aborted_)
            loseLink();
        throw;
    }
}

std::optional<FtpReply> TIdFTP::Impl::getReplyWithin(std::chrono::milliseconds wait)
{
    requireLink();
    checkAborted();
    const auto deadline = std::min(deadlineAfter(owner_.ReadTimeout), Clock::now() + wait);
    try {
        return readReplyUntil(deadline);
    } catch (const EIdReadTimeout&) {
        return std::nullopt;
    } catch (const EIdException&) {
        if (!aborted_)
            loseLink();
        throw;
    }
}

FtpReply TIdFTP::Impl::expect(FtpReply reply, std::initializer_list<int> accepted)
{
    if (!reply.isOneOf(accepted))
        throw EIdReplyRFCError(reply.code, reply.text());
    return reply;
}

FtpReply TIdFTP::Impl::command(const QString& verb, const std::optional<QString>& argument)
{
    if (argument)
        requireSafeCommandArgument(verb, *argument);
    sendLine(argument ? verb + QLatin1Char(' ') + *argument : verb);
    return getReply();
}

FtpReply TIdFTP::Impl::sendCommand(const QString& verb, const std::optional<QString>& argument,
                                   std::initializer_list<int> accepted)
{
    return expect(command(verb, argument), accepted);
}

bool TIdFTP::Impl::connected()
{
    if (link_ != Link::Open)
        return false;
    // While an operation runs (Connected() asked from a callback) its own reads notice a close.
    if (busy_)
        return true;
    if (control_.peerHasClosed()) {
        loseLink();
        return false;
    }
    return true;
}

std::vector<tcp::endpoint> TIdFTP::Impl::resolve(const HostAndPort& target, Clock::time_point deadline)
{
    asio::error_code notNumeric;
    const asio::ip::address numeric = asio::ip::make_address(target.host.toStdString(), notNumeric);
    if (!notNumeric)
        return {tcp::endpoint(numeric, target.port)};

    status(hsResolving, ftp_status::resolving(target.host));
    const SlicedIo::Handler done = io_.arm();
    const unsigned generation = io_.generation();
    resolver_.async_resolve(target.host.toStdString(), std::to_string(target.port), tcp::resolver::numeric_service,
                            [this, generation, done](const asio::error_code& error, tcp::resolver::results_type results) {
                                if (io_.isCurrent(generation))
                                    resolved_ = std::move(results);
                                done(error);
                            });
    const SlicedIo::Outcome outcome = io_.wait(deadline);
    if (outcome != SlicedIo::Outcome::Completed) {
        resolver_.cancel();
        if (outcome == SlicedIo::Outcome::Aborted)
            throw EIdConnClosedGracefully();
        throw EIdConnectTimeout();
    }
    throwIfFailed(io_.result());

    // IPv4 candidates go first: PORT and PASV are what every server knows.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : resolved_)
        endpoints.push_back(entry.endpoint());
    resolved_ = {};
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
    endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
    if (endpoints.empty())
        throw EIdSocketError(socket_error::HostNotFound);
    return endpoints;
}

void TIdFTP::Impl::openControl(const std::vector<tcp::endpoint>& candidates, Clock::time_point deadline)
{
    asio::error_code lastError;
    for (const tcp::endpoint& endpoint : candidates) {
        status(hsConnecting, ftp_status::connecting(addressText(endpoint.address())));
        tcp::socket attempt(io_.context());
        attempt.async_connect(endpoint, io_.arm());
        const SlicedIo::Outcome outcome = io_.wait(deadline);
        if (outcome == SlicedIo::Outcome::Aborted)
            throw EIdConnClosedGracefully();
        if (outcome == SlicedIo::Outcome::DeadlinePassed)
            throw EIdConnectTimeout();
        if (!io_.result()) {
            control_.adopt(std::move(attempt));
            link_ = Link::Open;
            return;
        }
        lastError = io_.result();
    }
    raiseSocketFailure(lastError);
}

// Everything of Connect after the checks of the settings, shared with a reconnection. On any
// failure: "Disconnecting.", closes, "Disconnected.", raises.
void TIdFTP::Impl::logIn()
{
    connecting_ = true;
    utf8_ = false;
    lateReplyPossible_ = false;
    try {
        requireSafeCommandArgument(QStringLiteral("USER"), owner_.Username);
        requireSafeCommandArgument(QStringLiteral("PASS"), owner_.Password);
        if (owner_.Host.isEmpty())
            throw EIdHostRequired();
        const std::optional<HostAndPort> target = parseHostAndPort(owner_.Host, owner_.Port);
        if (!target)
            throw EIdInvalidHost(owner_.Host);
        tlsContext_.reset();
        std::optional<QByteArray> trusted;
        if (target->tls && !owner_.Fingerprint.trimmed().isEmpty()) {
            trusted = parseFingerprint(owner_.Fingerprint);
            if (!trusted)
                throw EIdTlsBadFingerprint(owner_.Fingerprint);
        }

        const auto deadline = deadlineAfter(owner_.ConnectTimeout);
        openControl(resolve(*target, deadline), deadline);
        status(hsConnected, ftp_status::kConnected);

        expect(getReply(), {ServiceReady});
        if (target->tls)
            startTls(*target, trusted);
        const FtpReply user = sendCommand(QStringLiteral("USER"), owner_.Username, {LoggedIn, NeedPassword});
        if (user.code == NeedPassword)
            sendCommand(QStringLiteral("PASS"), owner_.Password, {LoggedIn});
        if (tlsContext_) {
            // RFC 4217: no buffer size for TLS, and every data connection protected.
            sendCommand(QStringLiteral("PBSZ"), QStringLiteral("0"), {CommandOk});
            sendCommand(QStringLiteral("PROT"), QStringLiteral("P"), {CommandOk});
        }
        sendCommand(QStringLiteral("TYPE"), QStringLiteral("I"), {CommandOk});
        // Some servers do not know SYST; its answer is not used.
        sendCommand(QStringLiteral("SYST"), std::nullopt, {CommandOk, SystemType, SyntaxError});
        if (owner_.Utf8) {
            // A server that does not know the option still takes UTF-8 bytes as they come.
            command(QStringLiteral("OPTS"), QStringLiteral("UTF8 ON"));
            utf8_ = true;
        }
    } catch (...) {
        connecting_ = false;
        status(hsDisconnecting, ftp_status::kDisconnecting);
        closeAll();
        link_ = Link::Closed;
        status(hsDisconnected, ftp_status::kDisconnected);
        throw;
    }
    connecting_ = false;
    status(ftpReady, ftp_status::kConnectionEstablished);
}

void TIdFTP::Impl::connect()
{
    BusyScope busy(*this);
    aborted_ = false;
    interruptAt_.reset();
    stopRequested_ = false;
    if (link_ == Link::Open)
        throw EIdAlreadyConnected();
    passive_ = owner_.Passive;
    folder_.reset();
    logIn();
}

// A store left the server in an unknown state (it neither connected nor answered): a fresh
// connection is the only way to be in step again. Mode and folder carry over.
void TIdFTP::Impl::reconnect()
{
    status(ftpTransfer, ftp_status::kReconnectingForData);
    status(hsDisconnecting, ftp_status::kDisconnecting);
    closeAll();
    link_ = Link::Closed;
    status(hsDisconnected, ftp_status::kDisconnected);
    logIn();
    if (folder_)
        sendCommand(QStringLiteral("CWD"), *folder_, {CommandOk, FileActionOk});
}

void TIdFTP::Impl::disconnect()
{
    BusyScope busy(*this);
    status(hsDisconnecting, ftp_status::kDisconnecting);
    if (link_ == Link::Open)
        control_.shutdownTls(deadlineAfter(kTlsCloseWait));
    closeAll();
    link_ = Link::Closed;
    status(hsDisconnected, ftp_status::kDisconnected);
}

void TIdFTP::Impl::startTls(const HostAndPort& target, const std::optional<QByteArray>& trusted)
{
    status(hsStatusText, tls_status::kNegotiating);
    sendLine(QStringLiteral("AUTH TLS"));
    const FtpReply auth = getReply();
    if (auth.code != kAuthOk)
        throw EIdTlsNotOffered(auth.code, auth.lines.value(0).mid(4));

    tlsContext_ = std::make_unique<TlsContext>();
    tlsHost_ = target.host;
    TlsChannel& channel = control_.startTls(*tlsContext_, tlsHost_, deadlineAfter(owner_.ReadTimeout));
    // Decided before the user name and the password go out.
    const bool byFingerprint = checkServerCertificate(channel, target.host, trusted);
    serverFingerprint_ = channel.peerFingerprint();
    status(hsStatusText, byFingerprint ? tls_status::establishedByFingerprint(channel.protocol())
                                       : tls_status::established(channel.protocol()));
}

void TIdFTP::Impl::startDataTls()
{
    TlsChannel* control = control_.tls();
    if (!control)
        throw EIdClosedSocket();
    dataTls_ = std::make_unique<TlsChannel>(*tlsContext_, data_, io_, tlsHost_);
    dataTls_->reuseSessionOf(*control);
    dataTls_->handshake(deadlineAfter(owner_.AcceptTimeout), true);
    // Whoever reached the data port first must be the server whose certificate was checked.
    if (dataTls_->peerFingerprint() != serverFingerprint_) {
        throw EIdTlsCertificateRejected(QStringLiteral("the data connection presented another certificate than the control connection"),
                                        formatFingerprint(dataTls_->peerFingerprint()));
    }
}

void TIdFTP::Impl::changeDir(const QString& folder)
{
    BusyScope busy(*this);
    aborted_ = false;
    requireSendableName(QStringLiteral("CWD"), folder);
    sendCommand(QStringLiteral("CWD"), folder, {CommandOk, FileActionOk});
    folder_ = folder;
}

qint64 TIdFTP::Impl::size(const QString& remoteName)
{
    BusyScope busy(*this);
    aborted_ = false;
    return remoteSize(remoteName);
}

qint64 TIdFTP::Impl::remoteSize(const QString& remoteName)
{
    requireSendableName(QStringLiteral("SIZE"), remoteName);
    const FtpReply reply = command(QStringLiteral("SIZE"), remoteName);
    if (reply.code != FileStatus || reply.lines.isEmpty())
        return -1;
    bool ok = false;
    const qint64 value = reply.lines.constLast().mid(4).trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

// ---------------------------------------------------------------------------------------------
// Data connections.

// Active mode: a listener on the local address of the control connection. Returns the command
// that announces it: PORT over IPv4, EPRT over IPv6.
std::pair<QString, QString> TIdFTP::Impl::openListener()
{
    asio::error_code error;
    const tcp::endpoint local = control_.socket().local_endpoint(error);
    throwIfFailed(error);

    listener_.open(local.protocol(), error);
    throwIfFailed(error);
    listener_.bind(tcp::endpoint(local.address(), 0), error);
    throwIfFailed(error);
    listener_.listen(8, error);
    throwIfFailed(error);
    listener_.non_blocking(true, error);
    throwIfFailed(error);
    const tcp::endpoint listening = listener_.local_endpoint(error);
    throwIfFailed(error);
    if (local.address().is_v4())
        return {QStringLiteral("PORT"), portArgument(local.address().to_v4().to_bytes(), listening.port())};
    return {QStringLiteral("EPRT"), eprtArgument(addressText(local.address()), listening.port())};
}

// Waits for the server's connection to the listener. Only the server's own address may
// connect: a stranger could inject or steal data, so it is turned away (and reported) and the
// wait goes on. A reply on the control connection ends the wait too: the server says it
// could not connect.
TIdFTP::Impl::DataArrival TIdFTP::Impl::awaitActiveDataConnection(Clock::time_point deadline)
{
    asio::error_code error;
    const asio::ip::address server = control_.socket().remote_endpoint(error).address();
    throwIfFailed(error);
    for (;;) {
        checkAborted();
        tcp::socket candidate(io_.context());
        tcp::endpoint peer;
        listener_.accept(candidate, peer, error);
        if (!error) {
            if (peer.address() == server) {
                data_ = std::move(candidate);
                data_.non_blocking(true, error);
                throwIfFailed(error);
                listener_.close(error);
                return DataArrival::Connected;
            }
            candidate.close(error);
            status(ftpTransfer, ftp_status::refusedDataConnection(addressText(peer.address())));
            continue;
        }
        if (error == asio::error::connection_aborted)
            continue;
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully(); // the listener was closed by an abort
        if (!isWouldBlock(error))
            raiseSocketFailure(error);
        if (control_.hasInput())
            return DataArrival::ReplyFirst;
        if (Clock::now() >= deadline)
            return DataArrival::NotInTime;

        // One slice at a time, so that a reply on the control connection is seen as well.
        listener_.async_wait(tcp::acceptor::wait_read, io_.arm());
        const SlicedIo::Outcome outcome = io_.wait(std::min(deadline, Clock::now() + SlicedIo::kSlice));
        if (outcome == SlicedIo::Outcome::Aborted) {
            listener_.cancel(error);
            throw EIdConnClosedGracefully();
        }
        if (outcome == SlicedIo::Outcome::DeadlinePassed) {
            listener_.cancel(error);
            continue;
        }
        if (io_.result() == asio::error::operation_aborted)
            throw EIdConnClosedGracefully();
        throwIfFailed(io_.result());
    }
}

// Passive mode: "PASV" (227) over IPv4, "EPSV" (229) over IPv6, then a connection to the port
// given, always at the address of the server's end of the control connection: a 227 address
// may be private (a server behind NAT) or name a third host.
void TIdFTP::Impl::connectPassive()
{
    asio::error_code error;
    const asio::ip::address server = control_.socket().remote_endpoint(error).address();
    throwIfFailed(error);

    quint16 port = 0;
    if (server.is_v4()) {
        const FtpReply reply = sendCommand(QStringLiteral("PASV"), std::nullopt, {EnteringPassiveMode});
        const std::optional<PassiveTarget> target = parsePasvReply(reply.text());
        if (!target)
            throw EIdInvalidReply();
        const asio::ip::address_v4 named(target->address);
        if (named != server.to_v4())
            status(ftpTransfer, ftp_status::ignoringPassiveAddress(addressText(named)));
        port = target->port;
    } else {
        const FtpReply reply = sendCommand(QStringLiteral("EPSV"), std::nullopt, {EnteringExtendedPassiveMode});
        const std::optional<quint16> given = parseEpsvReply(reply.text());
        if (!given)
            throw EIdInvalidReply();
        port = *given;
    }

    tcp::socket attempt(io_.context());
    attempt.async_connect(tcp::endpoint(server, port), io_.arm());
    const SlicedIo::Outcome outcome = io_.wait(deadlineAfter(owner_.ConnectTimeout));
    if (outcome == SlicedIo::Outcome::Aborted)
        throw EIdConnClosedGracefully();
    if (outcome == SlicedIo::Outcome::DeadlinePassed)
        throw EIdConnectTimeout();
    throwIfFailed(io_.result());
    data_ = std::move(attempt);
    data_.non_blocking(true, error);
    throwIfFailed(error);
}

// The one place where a store's data connection becomes usable, in either mode, after the
// server's 125/150: a layer that wraps the data connection (TLS) starts here.
tcp::socket& TIdFTP::Impl::dataConnectionReady()
{
    dataTls_.reset();
    if (tlsContext_)
        startDataTls();
    return data_;
}

Clock::time_point TIdFTP::Impl::activeConnectDeadline() const
{
    return std::min(deadlineAfter(owner_.AcceptTimeout), Clock::now() + kActiveConnectWait);
}

// What goes before the store command and what the store command is. Resuming: "REST <N>"
// (350) first; where the server refuses REST, APPE adds to its copy, which is right only when
// that copy ends exactly at N, so the server is asked first. APPE given by the caller adds to
// whatever is there and needs neither.
TIdFTP::Impl::StoreCommand TIdFTP::Impl::prepareStore(const StoreRequest& request)
{
    if (!request.resuming)
        return request.command;
    const QString offset = QString::number(request.restartAt);
    if (command(QStringLiteral("REST"), offset).code == PendingFurtherInformation)
        return request.command;
    if (remoteSize(*request.command.argument) != request.restartAt)
        throw ResumeNotPossible{ftp_status::kResumingRefused};
    return StoreCommand{QStringLiteral("APPE"), request.command.argument};
}

// The answer to the store command when it is not the go-ahead (125/150). A server that will not
// go on with a broken store (proftpd's "451 Append/Restart not permitted") would refuse every
// later attempt the same way, while it takes the whole file: that is stored instead. 425 is
// left to the caller (the passive fallback in active mode).
void TIdFTP::Impl::checkStoreStarted(const FtpReply& reply, const StoreRequest& request)
{
    if (isPreliminary(reply))
        return;
    if (request.resuming && isRefusal(reply) && reply.code != CannotOpenDataConnection)
        throw ResumeNotPossible{ftp_status::kResumingRefused};
    throw EIdReplyRFCError(reply.code, reply.text());
}

// Active mode. The server answers the store command and connects, in either order (vsftpd
// connects first, others answer first). A server whose connection a firewall swallows does
// neither until its own timeout, which may be long after ours: after kActiveConnectWait the
// store goes in passive mode instead.
TIdFTP::Impl::ActiveOutcome TIdFTP::Impl::storeActive(LocalFile& file, const StoreRequest& request)
{
    const auto [announce, argument] = openListener();
    // Some servers (pyftpdlib) connect back as soon as they get PORT and answer it only then:
    // behind a firewall that answer is as late as the store's would be.
    sendLine(announce + QLatin1Char(' ') + argument);
    const std::optional<FtpReply> announced = getReplyWithin(kActiveConnectWait);
    if (!announced)
        return noDataConnectionInTime();
    if (announced->code != CommandOk) {
        closeData();
        return ActiveOutcome::FallBack;
    }
    const StoreCommand store = prepareStore(request);
    if (store.argument)
        requireSafeCommandArgument(store.verb, *store.argument);
    sendLine(store.line());

    DataArrival arrival = awaitActiveDataConnection(activeConnectDeadline());
    if (arrival == DataArrival::NotInTime)
        return noDataConnectionInTime();
    const FtpReply started = getReply();
    if (!isPreliminary(started)) {
        closeData();
        if (started.code == CannotOpenDataConnection)
            return ActiveOutcome::FallBack;
        checkStoreStarted(started, request);
    }
    if (arrival == DataArrival::ReplyFirst) {
        // The go-ahead came first: now the connection, with a fresh wait of its own.
        arrival = awaitActiveDataConnection(activeConnectDeadline());
        if (arrival == DataArrival::NotInTime)
            return noDataConnectionInTime();
        if (arrival == DataArrival::ReplyFirst) {
            closeData();
            const FtpReply early = getReply();
            if (early.isOneOf({CannotOpenDataConnection, TransferAborted}))
                return ActiveOutcome::FallBack;
            throw EIdReplyRFCError(early.code, early.text());
        }
    }
    transferAndFinish(file, request);
    return ActiveOutcome::Stored;
}

// Closing the listener makes a server that still tries to connect give up at once; its answer
// to the store (a go-ahead that came too late is followed by one more) then keeps the dialogue
// in step. A server that stays silent leaves it in an unknown state: a fresh connection.
TIdFTP::Impl::ActiveOutcome TIdFTP::Impl::noDataConnectionInTime()
{
    closeData();
    const std::optional<FtpReply> answer = getReplyWithin(kSettleWait);
    if (!answer || (isPreliminary(*answer) && !getReplyWithin(kSettleWait)))
        reconnect();
    return ActiveOutcome::FallBack;
}

void TIdFTP::Impl::storePassive(LocalFile& file, const StoreRequest& request)
{
    connectPassive();
    const StoreCommand store = prepareStore(request);
    const FtpReply started = command(store.verb, store.argument);
    if (!isPreliminary(started))
        closeData();
    checkStoreStarted(started, request);
    transferAndFinish(file, request);
}

void TIdFTP::Impl::storeWithFallback(LocalFile& file, const StoreRequest& request)
{
    if (!passive_ && storeActive(file, request) == ActiveOutcome::Stored)
        return;
    if (!passive_) {
        status(ftpTransfer, ftp_status::kSwitchingToPassive);
        passive_ = true;
    }
    storePassive(file, request);
}

// The file a resumed store goes on with must be the one whose first part the server holds.
void TIdFTP::Impl::requireUnchangedFile(const LocalFile& file, const StoreRequest& request) const
{
    if (request.resuming && request.stamp && file.stamp() != *request.stamp)
        throw ResumeNotPossible{ftp_status::kLocalFileChanged};
}

void TIdFTP::Impl::sendFile(tcp::socket& socket, LocalFile& file, const StoreRequest& request)
{
    requireUnchangedFile(file, request);
    const qint64 restartAt = request.restartAt;
    const qint64 size = file.size();
    if (owner_.OnWorkBegin)
        owner_.OnWorkBegin(&owner_, wmWrite, size);
    if (fileBuffer_.empty())
        fileBuffer_.resize(kFileChunkSize);

    qint64 sent = std::clamp<qint64>(restartAt, 0, size);
    if (sent > 0)
        file.seek(sent);
    lastPosition_ = sent;
    struct TransferScope {
        bool& flag;
        ~TransferScope() { flag = false; }
    } transferScope{transferring_};
    transferring_ = sent < size;
    while (sent < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<qint64>(kFileChunkSize, size - sent));
        const std::size_t got = file.read(fileBuffer_.data(), wanted);
        if (got == 0)
            throw EIdNoDataToRead();
        for (std::size_t offset = 0; offset < got; offset += kPieceSize) {
            actOnStopRequest();
            checkAborted();
            const std::size_t piece = std::min(kPieceSize, got - offset);
            writeData(socket, fileBuffer_.data() + offset, piece);
            sent += static_cast<qint64>(piece);
            lastPosition_ = sent;
            if (owner_.OnWork)
                owner_.OnWork(&owner_, wmWrite, sent);
        }
    }
}

void TIdFTP::Impl::writeData(tcp::socket& socket, const char* data, std::size_t size)
{
    if (dataTls_)
        dataTls_->writeAll(data, size, deadlineAfter(owner_.WriteTimeout));
    else
        writeAll(io_, socket, data, size, deadlineAfter(owner_.WriteTimeout));
}

void TIdFTP::Impl::reportTransferComplete()
{
    if (completeReported_)
        return;
    completeReported_ = true;
    status(ftpReady, ftp_status::kTransferComplete);
}

void TIdFTP::Impl::transferAndFinish(LocalFile& file, const StoreRequest& request)
{
    try {
        sendFile(dataConnectionReady(), file, request);
        // The closing alert tells the server that the file ended here and was not cut off.
        if (dataTls_)
            dataTls_->shutdown(deadlineAfter(owner_.WriteTimeout));
        closeData();
    } catch (const EIdException&) {
        closeData();
        reportTransferComplete();
        readFinalReplyAfterFailure();
        throw;
    } catch (const ResumeNotPossible&) {
        // Nothing of the file went out: the server ends the empty transfer, and the whole
        // store follows on a data connection of its own.
        closeData();
        readFinalReplyAfterFailure();
        throw;
    }
    reportTransferComplete();
    readFinalReply();
}

void TIdFTP::Impl::readFinalReply()
{
    const FtpReply final = getReply();
    if (final.isOneOf({DataConnectionOpenNoTransfer, ClosingDataConnection, FileActionOk}))
        return;
    if (final.isOneOf({TransferAborted, FileUnavailable})) {
        // Some servers (vsftpd) end a broken transfer with this one reply; others send a
        // second one. Wait for it only briefly, and skip it should it come later.
        if (const std::optional<FtpReply> closing = getReplyWithin(kSettleWait))
            expect(*closing, {ClosingDataConnection, DataConnectionOpenNoTransfer});
        else
            lateReplyPossible_ = true;
        lastTransferAborted_ = true;
        status(ftpAborted, ftp_status::kTransferAborted);
        return;
    }
    throw EIdReplyRFCError(final.code, final.text());
}

void TIdFTP::Impl::readFinalReplyAfterFailure()
{
    if (aborted_ || link_ != Link::Open)
        return;
    try {
        // A server that ends the broken transfer with 426 or 450 may send its 226 after that.
        if (getReply().isOneOf({TransferAborted, FileUnavailable}))
            lateReplyPossible_ = true;
    } catch (const EIdException&) {
        // The data part's failure is the one to report; a lost link has been reported already.
    }
}

void TIdFTP::Impl::put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt,
                       const std::optional<LocalFileStamp>& resumeStamp)
{
    BusyScope busy(*this);
    aborted_ = false;
    lastTransferAborted_ = false;
    lastResumeRefused_ = false;
    completeReported_ = false;

    // RFC 959 STOU takes no argument: the server chooses the name, so a new file is made and
    // nothing can be resumed.
    const bool unique = !append && remoteName.isEmpty();
    if (unique || restartAt < 0)
        restartAt = 0;
    lastPosition_ = restartAt;
    StoreCommand store;
    store.verb = append ? QStringLiteral("APPE") : unique ? QStringLiteral("STOU") : QStringLiteral("STOR");
    if (!unique) {
        requireSendableName(store.verb, remoteName);
        store.argument = remoteName;
    }

    LocalFile file(localPath);
    // An offset past the end names bytes the file does not have: nothing is sent.
    if (restartAt > file.size())
        throw EIdNoDataToRead();
    status(ftpTransfer, ftp_status::kStartingTransfer);
    struct DataTlsRelease {
        Impl& impl;
        ~DataTlsRelease() { impl.dataTls_.reset(); } // the store's waits are over by now
    } releaseTls{*this};
    storing_ = true;
    disconnectPending_ = false;
    try {
        requireLink();
        StoreRequest request{store, restartAt, restartAt > 0 && !append, resumeStamp};
        try {
            if (restartAt > 0) {
                requireUnchangedFile(file, request);
                status(ftpTransfer, ftp_status::resumingAt(restartAt));
            }
            storeWithFallback(file, request);
        } catch (const ResumeNotPossible& refused) {
            closeData();
            status(ftpTransfer, refused.reason);
            lastResumeRefused_ = true;
            lastPosition_ = 0;
            request = StoreRequest{store, 0, false, std::nullopt};
            storeWithFallback(file, request);
        }
        storing_ = false;
    } catch (...) {
        storing_ = false;
        closeData();
        reportTransferComplete();
        if (disconnectPending_) {
            disconnectPending_ = false;
            status(hsDisconnected, ftp_status::kDisconnected);
        }
        // A wait cut short by Interrupt() leaves the dialogue out of step: close the connection.
        if (interruptPassed() && link_ == Link::Open)
            loseLink();
        throw;
    }
}

void TIdFTP::Impl::abort()
{
    aborted_ = true;
    // Its reply is left unread, and a line the kernel did not take at once is not retried.
    if (link_ == Link::Open)
        control_.writeLineNow("ABOR");
    closeData();
}

void TIdFTP::Impl::interrupt()
{
    const auto limit = Clock::now() + std::max(owner_.InterruptGrace, std::chrono::milliseconds::zero());
    if (!interruptAt_ || limit < *interruptAt_)
        interruptAt_ = limit;
}

TIdFTP::TIdFTP() : impl_(std::make_unique<Impl>(*this)) {}
TIdFTP::~TIdFTP() = default;

bool TIdFTP::Connected() { return impl_->connected(); }
void TIdFTP::Connect() { impl_->connect(); }
void TIdFTP::Disconnect() { impl_->disconnect(); }
void TIdFTP::ChangeDir(const QString& folder) { impl_->changeDir(folder); }
qint64 TIdFTP::Size(const QString& remoteName) { return impl_->size(remoteName); }
void TIdFTP::Put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt,
                 const std::optional<LocalFileStamp>& resumeStamp)
{
    impl_->put(localPath, remoteName, append, restartAt, resumeStamp);
}
qint64 TIdFTP::LastPosition() const { return impl_->lastPosition(); }
void TIdFTP::Abort() { impl_->abort(); }
void TIdFTP::Interrupt() { impl_->interrupt(); }
void TIdFTP::RequestStop() { impl_->requestStop(); }
bool TIdFTP::LastTransferAborted() const { return impl_->lastTransferAborted(); }
bool TIdFTP::LastResumeRefused() const { return impl_->lastResumeRefused(); }
bool TIdFTP::InPassiveMode() const { return impl_->inPassiveMode(); }
