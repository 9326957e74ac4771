#include "platform/ftp/id_ftp.h"

#include "platform/ftp/data_connection.h"
#include "platform/ftp/ftp_check.h"
#include "platform/ftp/ftp_dialogue.h"
#include "platform/ftp/ftp_session.h"
#include "platform/ftp/ftp_store.h"
#include "platform/transport/observer_relay.h"
#include "platform/transport/sliced_io.h"
#include "platform/transport/stop_state.h"

// The public face: one operation at a time, each delegated to the part that knows it. The parts
// share one SlicedIo, declared first so that it outlives every socket bound to it.
class TIdFTP::Impl {
public:
    explicit Impl(ftp::ClientOptions& options)
        : stops_(options.InterruptGrace, [this] { abortNow(); }), data_(io_, stops_),
          dialogue_(options, observer_, io_, stops_, data_), session_(options, observer_, io_, dialogue_),
          store_(options, observer_, dialogue_, session_, data_, stops_), check_(options, dialogue_, session_)
    {
        io_.abortRequested = [this] { return stops_.waitMustEnd(); };
    }

    ~Impl() { dialogue_.closeAll(); }

    // Nested operations (from inside a callback) would tear the running one apart.
    class BusyScope {
    public:
        explicit BusyScope(Impl& impl) : impl_(impl)
        {
            if (impl_.busy_)
                throw EIdBusy();
            impl_.busy_ = true;
        }
        ~BusyScope() { impl_.busy_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        Impl& impl_;
    };

    SlicedIo io_;
    ObserverRelay observer_;
    StopState stops_;
    DataConnection data_;
    FtpDialogue dialogue_;
    FtpSession session_;
    FtpStore store_;
    FtpCheck check_;
    bool busy_ = false;
    // How the stores' copies are checked, while stores compute a checksum.
    std::optional<ftp::ChecksumMethod> checksum_;

private:
    // An abort's work, when a stop request turns into one: ABOR goes out at once (its
    // reply is left unread, and a line the kernel did not take at once is not retried) and the
    // data connection closes, which ends its wait.
    void abortNow()
    {
        if (dialogue_.isOpen())
            dialogue_.control().writeLineNow("ABOR");
        data_.close();
    }
};

TIdFTP::TIdFTP() : impl_(std::make_unique<Impl>(Options)) {}
TIdFTP::~TIdFTP() = default;

bool TIdFTP::Connected() { return impl_->session_.connected(impl_->busy_); }

void TIdFTP::Connect()
{
    Impl::BusyScope busy(*impl_);
    // An abort ends only the operation it hit; any other stop asked for since ForgetStop() ends
    // this attempt too.
    impl_->stops_.clearAbort();
    impl_->stops_.actOnRequestBeforeConnecting();
    if (impl_->dialogue_.isOpen())
        throw EIdAlreadyConnected();
    impl_->store_.startConnection(Options.Passive);
    impl_->session_.connect();
}

void TIdFTP::Disconnect()
{
    Impl::BusyScope busy(*impl_);
    impl_->session_.disconnect();
}

void TIdFTP::ChangeDir(const QString& folder)
{
    Impl::BusyScope busy(*impl_);
    impl_->stops_.clearAbort();
    impl_->session_.changeDir(folder);
}

qint64 TIdFTP::Size(const QString& remoteName)
{
    Impl::BusyScope busy(*impl_);
    impl_->stops_.clearAbort();
    return impl_->session_.size(remoteName, impl_->store_.asksPassiveAhead());
}

void TIdFTP::Put(const QString& localPath, const QString& remoteName, qint64 restartAt,
                 const std::optional<LocalFileStamp>& resumeStamp)
{
    Impl::BusyScope busy(*impl_);
    impl_->stops_.clearAbort();
    impl_->store_.put(localPath, remoteName, restartAt, resumeStamp);
}

std::optional<FileChecksum> TIdFTP::LastChecksum() const { return impl_->store_.lastChecksum(); }

std::optional<ftp::ChecksumMethod> TIdFTP::ChecksumMethod()
{
    Impl::BusyScope busy(*impl_);
    impl_->stops_.clearAbort();
    return impl_->check_.method();
}

RemoteChecksum TIdFTP::ServerChecksum(const QString& remoteName, const ftp::ChecksumMethod& method, qint64 size)
{
    Impl::BusyScope busy(*impl_);
    impl_->stops_.clearAbort();
    return impl_->check_.remoteChecksum(remoteName, method, size);
}

qint64 TIdFTP::LastPosition() const { return impl_->store_.lastPosition(); }
void TIdFTP::RequestStop() { impl_->stops_.request(); }
void TIdFTP::ForgetStop() { impl_->stops_.clearAll(); }
bool TIdFTP::LastTransferAborted() const { return impl_->store_.lastTransferAborted(); }
bool TIdFTP::LastResumeRefused() const { return impl_->store_.lastResumeRefused(); }
QString TIdFTP::LastStoredName() const { return impl_->store_.lastStoredName(); }
bool TIdFTP::InPassiveMode() const { return impl_->store_.inPassiveMode(); }

void TIdFTP::setObserver(TransportObserver* observer) { impl_->observer_.setTarget(observer); }

void TIdFTP::connectAndLogIn(const ServerLogin& login)
{
    Options.Host = login.server;
    Options.Username = login.user;
    Options.Password = login.password;
    Options.Passive = login.passive;
    Options.Utf8 = login.utf8;
    Options.Fingerprint = login.fingerprint;
    Options.TrustedServers = login.trustedServers;
    impl_->checksum_.reset();
    Options.ChecksumWhileSending.reset();
    Connect();
}

bool TIdFTP::computeChecksums(bool wanted)
{
    impl_->checksum_ = wanted ? ChecksumMethod() : std::nullopt;
    Options.ChecksumWhileSending = impl_->checksum_ ? std::optional(impl_->checksum_->algorithm) : std::nullopt;
    return impl_->checksum_.has_value();
}

RemoteChecksum TIdFTP::remoteChecksum(const QString& remoteName, qint64 size)
{
    if (!impl_->checksum_)
        return {};
    return ServerChecksum(remoteName, *impl_->checksum_, size);
}
