#include "platform/ftp/id_ftp.h"

#include "platform/ftp/control_connection.h"
#include "platform/ftp/ftp_command.h"
#include "platform/ftp/ftp_reply_codes.h"
#include "platform/ftp/host_port.h"
#include "platform/ftp/id_status_texts.h"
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
#include <optional>
#include <vector>

using namespace ftp;

namespace {

using tcp = asio::ip::tcp;
using namespace ftp_reply;

// Pieces written to the data connection; the progress callback follows each one.
constexpr std::size_t kPieceSize = 32768;
// The local file is read in large chunks, which are then written piece by piece.
constexpr std::size_t kFileChunkSize = 1024 * 1024;
// TLS: the reply that lets the handshake begin (RFC 4217), and the bound on waiting for the
// server's closing alert when disconnecting.
constexpr int kAuthOk = 234;
constexpr std::chrono::milliseconds kTlsCloseWait{2000};

void throwIfFailed(const asio::error_code& error)
{
    if (error)
        raiseSocketFailure(error);
}

} // namespace

class TIdFTP::Impl {
public:
    explicit Impl(TIdFTP& owner) : owner_(owner)
    {
        io_.onIdle = [this] {
            if (owner_.OnIdle)
                owner_.OnIdle();
        };
        io_.abortRequested = [this] { return aborted_; };
    }

    ~Impl() { closeAll(); }

    bool connected();
    void connect();
    void disconnect();
    void changeDir(const QString& folder);
    void put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt);
    qint64 size(const QString& remoteName);
    void abort();
    bool lastTransferAborted() const { return lastTransferAborted_; }
    qint64 lastPosition() const { return lastPosition_; }

private:
    // Open: usable. Lost: closed after the server closed it or a failure; commands raise
    // "Disconnected.". Closed: never opened or disconnected; commands raise "Not Connected".
    enum class Link { Closed, Open, Lost };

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

    void status(TIdStatus kind, const QString& text)
    {
        if (owner_.OnStatus)
            owner_.OnStatus(&owner_, kind, text);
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
        control_.close();
        link_ = Link::Lost;
        if (!connecting_)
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
        dataTls_.reset();
        control_.close();
    }

    // Outside any wait only: a TLS stream is destroyed once its operations have ended.
    void releaseData()
    {
        closeData();
        dataTls_.reset();
    }

    void sendLine(const QString& line);
    FtpReply getReply();
    static FtpReply expect(FtpReply reply, std::initializer_list<int> accepted);
    FtpReply sendCommand(const QString& verb, const std::optional<QString>& argument, std::initializer_list<int> accepted);

    std::vector<tcp::endpoint> resolve(const HostAndPort& target, SlicedIo::Clock::time_point deadline);
    void openControl(const std::vector<tcp::endpoint>& candidates, SlicedIo::Clock::time_point deadline);
    QString openListener();
    void acceptDataConnection();
    void sendFile(LocalFile& file, qint64 startAt);
    void writeData(const char* data, std::size_t size);
    void startTls(const HostAndPort& target, const std::optional<QByteArray>& trusted);
    void startDataTls();
    void readFinalReplyAfterFailure();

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
    // connection must show the same) and the data connection's stream.
    std::unique_ptr<TlsContext> tlsContext_;
    QString tlsHost_;
    QByteArray serverFingerprint_;
    std::unique_ptr<TlsChannel> dataTls_;

    Link link_ = Link::Closed;
    bool aborted_ = false;
    bool busy_ = false;
    bool connecting_ = false;
    bool lastTransferAborted_ = false;
    qint64 lastPosition_ = 0;
};

void TIdFTP::Impl::sendLine(const QString& line)
{
    requireLink();
    checkAborted();
    try {
        control_.writeLine(cp1251::encode(line), deadlineAfter(owner_.WriteTimeout));
    } catch (const EIdException&) {
        if (!aborted_)
            loseLink();
        throw;
    }
}

FtpReply TIdFTP::Impl::getReply()
{
    requireLink();
    checkAborted();
    try {
        return control_.readReply(deadlineAfter(owner_.ReadTimeout));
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

FtpReply TIdFTP::Impl::sendCommand(const QString& verb, const std::optional<QString>& argument,
                                   std::initializer_list<int> accepted)
{
    if (argument)
        requireSafeCommandArgument(verb, *argument);
    sendLine(argument ? verb + QLatin1Char(' ') + *argument : verb);
    return expect(getReply(), accepted);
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

std::vector<tcp::endpoint> TIdFTP::Impl::resolve(const HostAndPort& target, SlicedIo::Clock::time_point deadline)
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

    // PORT can announce only IPv4 addresses, so IPv4 candidates go first.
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

void TIdFTP::Impl::openControl(const std::vector<tcp::endpoint>& candidates, SlicedIo::Clock::time_point deadline)
{
    asio::error_code lastError;
    for (const tcp::endpoint& endpoint : candidates) {
        status(hsConnecting, ftp_status::connecting(QString::fromStdString(endpoint.address().to_string())));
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

void TIdFTP::Impl::connect()
{
    BusyScope busy(*this);
    aborted_ = false;
    if (link_ == Link::Open)
        throw EIdAlreadyConnected();
    connecting_ = true;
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
    // Whoever reached the data port first must be the server we checked.
    if (dataTls_->peerFingerprint() != serverFingerprint_) {
        throw EIdTlsCertificateRejected(QStringLiteral("the data connection presented another certificate than the control connection"),
                                        formatFingerprint(dataTls_->peerFingerprint()));
    }
}

void TIdFTP::Impl::changeDir(const QString& folder)
{
    BusyScope busy(*this);
    aborted_ = false;
    sendCommand(QStringLiteral("CWD"), folder, {CommandOk, FileActionOk});
}

QString TIdFTP::Impl::openListener()
{
    asio::error_code error;
    const tcp::endpoint local = control_.socket().local_endpoint(error);
    throwIfFailed(error);
    if (!local.address().is_v4())
        throw EIdDataPortUnavailable();

    listener_.open(tcp::v4(), error);
    throwIfFailed(error);
    listener_.bind(tcp::endpoint(local.address(), 0), error);
    throwIfFailed(error);
    listener_.listen(8, error);
    throwIfFailed(error);
    listener_.non_blocking(true, error);
    throwIfFailed(error);
    const tcp::endpoint listening = listener_.local_endpoint(error);
    throwIfFailed(error);
    return portArgument(local.address().to_v4().to_bytes(), listening.port());
}

void TIdFTP::Impl::acceptDataConnection()
{
    asio::error_code error;
    const asio::ip::address server = control_.socket().remote_endpoint(error).address();
    throwIfFailed(error);
    const auto deadline = deadlineAfter(owner_.AcceptTimeout);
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
                return;
            }
            // Anyone but the server could inject or steal data: turn it away, keep waiting.
            candidate.close(error);
            continue;
        }
        if (error == asio::error::connection_aborted)
            continue;
        if (error == asio::error::bad_descriptor)
            throw EIdConnClosedGracefully(); // the listener was closed by an abort
        if (!isWouldBlock(error))
            raiseSocketFailure(error);

        listener_.async_wait(tcp::acceptor::wait_read, io_.arm());
        const SlicedIo::Outcome outcome = io_.wait(deadline);
        if (outcome == SlicedIo::Outcome::Aborted)
            throw EIdConnClosedGracefully();
        if (outcome == SlicedIo::Outcome::DeadlinePassed) {
            listener_.cancel(error);
            throw EIdAcceptTimeout();
        }
        if (io_.result() == asio::error::operation_aborted)
            throw EIdConnClosedGracefully();
        throwIfFailed(io_.result());
    }
}

// Progress counts are positions in the whole file, also when the store goes on from `startAt`.
void TIdFTP::Impl::sendFile(LocalFile& file, qint64 startAt)
{
    const qint64 size = file.size();
    if (owner_.OnWorkBegin)
        owner_.OnWorkBegin(&owner_, wmWrite, size);
    if (fileBuffer_.empty())
        fileBuffer_.resize(kFileChunkSize);
    if (startAt > 0)
        file.seek(startAt);

    qint64 sent = startAt;
    while (sent < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<qint64>(kFileChunkSize, size - sent));
        const std::size_t got = file.read(fileBuffer_.data(), wanted);
        if (got == 0)
            throw EIdNoDataToRead();
        for (std::size_t offset = 0; offset < got; offset += kPieceSize) {
            checkAborted();
            const std::size_t piece = std::min(kPieceSize, got - offset);
            writeData(fileBuffer_.data() + offset, piece);
            sent += static_cast<qint64>(piece);
            lastPosition_ = sent;
            if (owner_.OnWork)
                owner_.OnWork(&owner_, wmWrite, sent);
        }
    }
}

void TIdFTP::Impl::writeData(const char* data, std::size_t size)
{
    if (dataTls_)
        dataTls_->writeAll(data, size, deadlineAfter(owner_.WriteTimeout));
    else
        writeAll(io_, data_, data, size, deadlineAfter(owner_.WriteTimeout));
}

void TIdFTP::Impl::readFinalReplyAfterFailure()
{
    if (aborted_ || link_ != Link::Open)
        return;
    try {
        getReply();
    } catch (const EIdException&) {
        // The data part's failure is the one to report; a lost link has been reported already.
    }
}

void TIdFTP::Impl::put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt)
{
    BusyScope busy(*this);
    aborted_ = false;
    lastTransferAborted_ = false;
    lastPosition_ = 0;

    // RFC 959 STOU takes no argument: the server chooses the name, so nothing can be resumed.
    const bool unique = !append && remoteName.isEmpty();
    const qint64 startAt = unique ? 0 : std::max<qint64>(restartAt, 0);
    QString verb = append ? QStringLiteral("APPE") : unique ? QStringLiteral("STOU") : QStringLiteral("STOR");
    if (!unique)
        requireSafeCommandArgument(verb, remoteName);

    LocalFile file(localPath);
    if (startAt > file.size())
        throw EIdNoDataToRead();
    lastPosition_ = startAt;
    status(ftpTransfer, ftp_status::kStartingTransfer);
    if (startAt > 0)
        status(ftpTransfer, ftp_status::resumingTransfer(startAt));
    requireLink();

    struct DataCleanup {
        Impl& impl;
        ~DataCleanup() { impl.releaseData(); }
    } cleanup{*this};

    sendCommand(QStringLiteral("PORT"), openListener(), {CommandOk});
    // REST right before the store command, as RFC 959 asks. A server without REST for stores
    // gets APPE, which adds to its copy just the same.
    if (startAt > 0 && !append) {
        sendLine(QStringLiteral("REST %1").arg(startAt));
        if (getReply().code != PendingFurtherInformation)
            verb = QStringLiteral("APPE");
    }
    sendCommand(verb, unique ? std::nullopt : std::optional<QString>(remoteName), {DataConnectionAlreadyOpen, FileStatusOk});

    try {
        acceptDataConnection();
        if (tlsContext_)
            startDataTls();
        sendFile(file, startAt);
        // The closing alert tells the server that the file ended here and was not cut off.
        if (dataTls_)
            dataTls_->shutdown(deadlineAfter(owner_.WriteTimeout));
        closeData();
    } catch (const EIdException&) {
        closeData();
        status(ftpReady, ftp_status::kTransferComplete);
        readFinalReplyAfterFailure();
        throw;
    }
    status(ftpReady, ftp_status::kTransferComplete);

    const FtpReply final = getReply();
    if (final.isOneOf({DataConnectionOpenNoTransfer, ClosingDataConnection, FileActionOk}))
        return;
    if (final.isOneOf({TransferAborted, FileUnavailable})) {
        expect(getReply(), {ClosingDataConnection, DataConnectionOpenNoTransfer});
        lastTransferAborted_ = true;
        status(ftpAborted, ftp_status::kTransferAborted);
        return;
    }
    throw EIdReplyRFCError(final.code, final.text());
}

qint64 TIdFTP::Impl::size(const QString& remoteName)
{
    BusyScope busy(*this);
    aborted_ = false;
    requireSafeCommandArgument(QStringLiteral("SIZE"), remoteName);
    sendLine(QStringLiteral("SIZE ") + remoteName);
    const FtpReply reply = getReply();
    if (reply.code != FileStatus || reply.lines.isEmpty())
        return -1;
    // "213 <digits>": anything else (a sign, a fraction, words) is no size to go on from.
    const QString number = reply.lines.last().mid(4).trimmed();
    if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return -1;
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    return ok ? value : -1;
}

void TIdFTP::Impl::abort()
{
    aborted_ = true;
    // Its reply is left unread, and a line the kernel did not take at once is not retried.
    if (link_ == Link::Open)
        control_.writeLineNow("ABOR");
    closeData();
}

TIdFTP::TIdFTP() : impl_(std::make_unique<Impl>(*this)) {}
TIdFTP::~TIdFTP() = default;

bool TIdFTP::Connected() { return impl_->connected(); }
void TIdFTP::Connect() { impl_->connect(); }
void TIdFTP::Disconnect() { impl_->disconnect(); }
void TIdFTP::ChangeDir(const QString& folder) { impl_->changeDir(folder); }
void TIdFTP::Put(const QString& localPath, const QString& remoteName, bool append, qint64 restartAt)
{
    impl_->put(localPath, remoteName, append, restartAt);
}
qint64 TIdFTP::Size(const QString& remoteName) { return impl_->size(remoteName); }
qint64 TIdFTP::LastPosition() const { return impl_->lastPosition(); }
void TIdFTP::Abort() { impl_->abort(); }
bool TIdFTP::LastTransferAborted() const { return impl_->lastTransferAborted(); }
