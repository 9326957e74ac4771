#include "platform/sftp/sftp_transport.h"

#include "platform/transport/host_port.h"
#include "platform/transport/id_exception.h"
#include "platform/files/local_file.h"
#include "platform/transport/sliced_io.h"
#include "platform/sftp/pipelined_store.h"
#include "platform/sftp/remote_files.h"
#include "platform/sftp/ssh_log_in.h"
#include "platform/sftp/ssh_session.h"
#include "platform/sftp/ssh_socket.h"
#include "platform/transport/observer_relay.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/trust_key.h"

#include <QDir>

#include <optional>

using namespace std::chrono_literals;

namespace {

// The bound on the polite goodbye (the channel's close, SSH_MSG_DISCONNECT) when disconnecting.
constexpr auto kCloseWait = 2000ms;

// The user's ssh folder, where known_hosts and the default key files are.
QString homeSshFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".ssh"));
}

} // namespace

class SftpTransport::Impl {
public:
    explicit Impl(SftpTransport& owner)
        : socket_({owner.ReadTimeout, owner.WriteTimeout, owner.InterruptGrace})
    {
    }
    ~Impl() { teardown(); }

    ObserverRelay report_;
    sftp::SshSocket socket_;
    sftp::SshSession session_{socket_};
    sftp::RemoteFiles files_{session_};
    sftp::PipelinedStore store_{session_, files_, report_};
    bool open_ = false;
    // The connection was cut under a store by a stop: nothing more goes over it, but it counts
    // as open until disconnect() reports its end, as the FTP client's control connection does.
    bool dead_ = false;

    // Frees everything without a word to the server.
    void teardown()
    {
        socket_.shutdown();
        // The socket is shut: the channel's close fails at once instead of waiting.
        files_.drop();
        session_.free();
        socket_.close();
        open_ = false;
        dead_ = false;
    }

    // After a piece raised: a lost link closes the connection with "Disconnected.", as the FTP
    // client does with a lost control connection; a store cut by a stop leaves it dead but open.
    void closeIfLost()
    {
        switch (socket_.loss()) {
        case sftp::SshSocket::Loss::None: return;
        case sftp::SshSocket::Loss::CutByStop:
            teardown();
            open_ = true;
            dead_ = true;
            return;
        case sftp::SshSocket::Loss::Lost:
            teardown();
            report_.status(hsDisconnected, ftp_status::kDisconnected);
            return;
        }
    }

    // Runs an operation on the open connection, closing it when the operation lost the link.
    template <class Operation>
    auto onConnection(Operation operation)
    {
        if (!open_)
            throw EIdNotConnected();
        if (dead_)
            throw EIdConnClosedGracefully();
        try {
            return operation();
        } catch (...) {
            closeIfLost();
            throw;
        }
    }
};

namespace {

// A server that takes the log-in and then refuses the session its channel already holds as many
// sessions from this client as it allows (proftpd's mod_sftp over its MaxClients limits).
class SessionRefusedAfterLogIn : public EIdException {
public:
    using EIdException::EIdException;
    bool connectionLimit() const override { return true; }
};

} // namespace

SftpTransport::SftpTransport() : impl_(std::make_unique<Impl>(*this)) {}

SftpTransport::~SftpTransport() = default;

void SftpTransport::setObserver(TransportObserver* observer)
{
    impl_->report_.setTarget(observer);
}

void SftpTransport::connectAndLogIn(const ServerLogin& login)
{
    Impl& d = *impl_;
    if (d.open_)
        throw EIdAlreadyConnected();
    d.socket_.stop().actOnRequestBeforeConnecting();
    try {
        if (login.server.isEmpty())
            throw EIdHostRequired();
        const std::optional<transport::HostAndPort> target = transport::parseHostAndPort(login.server, transport::kSftpDefaultPort);
        if (!target || target->tls)
            throw EIdInvalidHost(login.server);
        d.socket_.open(*target, transport::deadlineAfter(ConnectTimeout), d.report_);
        d.open_ = true;
        d.report_.status(hsConnected, ftp_status::kConnected);
        const QString sshFolder = homeSshFolder();
        const sftp::KnownKeys known = sftp::readKnownKeys(
            knownHostsPath.isEmpty() ? QDir(sshFolder).filePath(QStringLiteral("known_hosts")) : knownHostsPath,
            target->host, target->port);
        d.session_.start(sftp::hostKeyAlgorithms(known));
        const sftp::SshSession::HostKey key = d.session_.hostKey();
        sftp::checkHostKey(key.blob, key.type, transport::trustKey(target->host, target->port), login.trustedServers,
                           known, &d.report_);
        sftp::SshLogIn(d.session_, d.report_, keyFolder.isEmpty() ? sshFolder : keyFolder)
            .logIn(login.user, login.password);
        try {
            d.files_.start();
        } catch (const EIdException& error) {
            if (d.session_.lastErrno() == LIBSSH2_ERROR_CHANNEL_FAILURE)
                throw SessionRefusedAfterLogIn(error.Message());
            throw;
        }
    } catch (...) {
        d.report_.status(hsDisconnecting, ftp_status::kDisconnecting);
        d.teardown();
        d.report_.status(hsDisconnected, ftp_status::kDisconnected);
        throw;
    }
    d.report_.status(ftpReady, ftp_status::kConnectionEstablished);
}

bool SftpTransport::connected()
{
    Impl& d = *impl_;
    if (!d.open_)
        return false;
    if (d.dead_)
        return true;
    if (d.socket_.seenClosed()) {
        d.teardown();
        d.report_.status(hsDisconnected, ftp_status::kDisconnected);
        return false;
    }
    return true;
}

void SftpTransport::changeFolder(const QString& folder)
{
    impl_->onConnection([&] { impl_->files_.changeFolder(folder); });
}

qint64 SftpTransport::remoteSize(const QString& remoteName)
{
    return impl_->onConnection([&] { return impl_->files_.size(remoteName); });
}

// "Transfer complete" ends every way out after "Starting FTP transfer", after the connection's
// end when the store lost it.
void SftpTransport::store(const QString& localPath, const QString& remoteName, qint64 restartAt,
                          const std::optional<LocalFileStamp>& resumeStamp)
{
    Impl& d = *impl_;
    d.store_.clearResults();
    d.onConnection([&] {
        LocalFile file(localPath);
        if (restartAt > file.size())
            throw EIdNoDataToRead();
        d.store_.expect(restartAt, remoteName);
        d.report_.status(ftpTransfer, ftp_status::kStartingTransfer);
        try {
            d.store_.send(file, localPath, remoteName, restartAt, resumeStamp);
        } catch (...) {
            d.closeIfLost();
            d.report_.status(ftpTransfer, ftp_status::kTransferComplete);
            throw;
        }
        d.report_.status(ftpTransfer, ftp_status::kTransferComplete);
    });
}

qint64 SftpTransport::lastPosition() const { return impl_->store_.lastPosition(); }
qint64 SftpTransport::lastPositionSent() const { return impl_->store_.lastPositionSent(); }
bool SftpTransport::lastResumeRefused() const { return impl_->store_.lastResumeRefused(); }
QString SftpTransport::lastStoredName() const { return impl_->store_.lastStoredName(); }

void SftpTransport::disconnect()
{
    Impl& d = *impl_;
    if (!d.open_)
        return;
    d.report_.status(hsDisconnecting, ftp_status::kDisconnecting);
    if (!d.dead_) {
        // A polite goodbye, bounded; a stop or a passed bound just closes.
        const auto deadline = sftp::Clock::now() + kCloseWait;
        try {
            d.files_.closePolitely(deadline);
            d.session_.sayGoodbye(deadline);
        } catch (...) {
        }
    }
    d.teardown();
    d.report_.status(hsDisconnected, ftp_status::kDisconnected);
}

void SftpTransport::requestStop() { impl_->socket_.stop().request(); }
void SftpTransport::forgetStop() { impl_->socket_.stop().clearAll(); }

namespace sftp {

bool isSftpServer(const QString& server)
{
    return transport::namesSftpServer(server);
}

} // namespace sftp
