#include "platform/sftp/sftp_transport.h"

#include "platform/sftp/host_key_check.h"
#include "platform/sftp/keyboard_interactive.h"
#include "platform/sftp/ssh_agent.h"

#include "platform/transport/host_port.h"
#include "platform/transport/id_exception.h"
#include "platform/files/local_file.h"
#include "platform/transport/server_connect.h"
#include "platform/transport/sliced_io.h"
#include "platform/transport/transfer_status_texts.h"
#include "platform/transport/trust_key.h"

#include <asio/ip/tcp.hpp>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kSlice = 100ms;
// The bound on the polite goodbye (SSH_MSG_DISCONNECT, channel close) when disconnecting.
constexpr auto kCloseWait = 2000ms;
// Progress is reported for every 32 KiB handed to the connection, as the FTP client does.
constexpr qint64 kProgressStep = 32768;
// How much of the file may be handed to libssh2 before acknowledgements come back: well above
// the server's channel window (2 MiB for OpenSSH), so that the window, not this buffer, bounds
// the requests in flight.
constexpr std::size_t kInFlight = 4 * 1024 * 1024;
// What one read of the local file takes: a whole number of libssh2's write requests (30000
// bytes each), so that every request but the file's last is full whatever the timing.
constexpr std::size_t kRequestSize = 30000;
constexpr std::size_t kReadPiece = 8 * kRequestSize;
// The log's lines for an agent left out of the log-in and for keyboard-interactive prompts that
// are not answered with the password.
const QString kAgentNotAnswering =
    QStringLiteral("The SSH agent did not answer in time; logging in without its keys.");
const QString kAgentFailed =
    QStringLiteral("The SSH agent closed its connection or answered out of turn; logging in without its keys.");
const QString kPromptsRefused = QStringLiteral(
    "The server's keyboard-interactive log-in asked for something other than the password alone; the password was not sent.");
// Exclusive names tried for an empty remote name before giving up.
constexpr int kUniqueNameTries = 1000;

std::chrono::milliseconds effective(std::chrono::milliseconds timeout)
{
    return timeout.count() > 0 ? timeout : std::chrono::milliseconds(60000);
}

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// The texts of SFTP's status codes (version 3, as OpenSSH speaks it): libssh2 gives the code
// only, never the server's own message.
QString sftpStatusText(unsigned long code)
{
    switch (code) {
    case LIBSSH2_FX_EOF: return QStringLiteral("End of file.");
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH: return QStringLiteral("No such file or folder.");
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT: return QStringLiteral("Operation not permitted.");
    case LIBSSH2_FX_FAILURE: return QStringLiteral("The server could not carry out the request.");
    case LIBSSH2_FX_BAD_MESSAGE: return QStringLiteral("The server took a request for a bad message.");
    case LIBSSH2_FX_OP_UNSUPPORTED: return QStringLiteral("The server does not support the operation.");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return QStringLiteral("The file already exists.");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return QStringLiteral("No space left on the server's disk.");
    case LIBSSH2_FX_QUOTA_EXCEEDED: return QStringLiteral("Quota exceeded.");
    case LIBSSH2_FX_NOT_A_DIRECTORY: return QStringLiteral("Not a folder.");
    default: return QStringLiteral("The server answered with SFTP status %1.").arg(code);
    }
}

// A request the server answered with a failure status: the connection stays usable.
class SftpStatusError : public EIdException {
public:
    SftpStatusError(unsigned long code, const QString& text) : EIdException(text), code(code) {}
    const unsigned long code;
};

class NotLoggedIn : public EIdException {
public:
    NotLoggedIn()
        : EIdException(QStringLiteral("Not logged in: the server accepted neither a key nor the password.")) {}
};

QString hostKeyTypeName(int type)
{
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return QStringLiteral("ssh-rsa");
    case LIBSSH2_HOSTKEY_TYPE_DSS: return QStringLiteral("ssh-dss");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return QStringLiteral("ecdsa-sha2-nistp256");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return QStringLiteral("ecdsa-sha2-nistp384");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return QStringLiteral("ecdsa-sha2-nistp521");
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return QStringLiteral("ssh-ed25519");
    default: return QStringLiteral("unknown");
    }
}

QString homeSshPath(const QString& name)
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".ssh/") + name);
}

// "name.ext" -> "name-3.ext"; a name whose only dot leads it has no extension.
QString numberedName(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral("-%1").arg(n);
    return name.left(dot) + QStringLiteral("-%1").arg(n) + name.mid(dot);
}

} // namespace

class SftpTransport::Impl {
public:
    explicit Impl(SftpTransport& owner) : owner_(owner), resolver_(io_.context())
    {
        initialiseLibrary();
        io_.abortRequested = [this] { return stopEndsWait(); };
    }
    ~Impl() { teardown(); }

    enum class Wait { Connect, Read, Write };

    SftpTransport& owner_;
    TransportObserver* observer_ = nullptr;

    // The name lookup and the connect wait here; everything later polls the socket itself.
    SlicedIo io_;
    tcp::resolver resolver_;
    int fd_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
    bool open_ = false;
    // The connection was cut under a store by a stop: nothing more goes over it, but it counts
    // as open until disconnect() reports its end, as the FTP client's control connection does.
    bool dead_ = false;
    bool connecting_ = false;
    QByteArray home_;
    QByteArray folder_;

    // What the socket callbacks saw: the server's close, the last socket error.
    bool peerClosed_ = false;
    int socketErrno_ = 0;

    std::atomic<bool> stopRequested_{false};
    std::optional<Clock::time_point> interruptAt_;
    bool transferring_ = false;

    qint64 lastPosition_ = 0;
    qint64 lastPositionSent_ = 0;
    bool lastResumeRefused_ = false;
    QString lastStoredName_;

    void status(TIdStatus kind, const QString& text)
    {
        if (observer_)
            observer_->status(kind, text);
    }

    // libssh2 reads and writes through these, so that the transport learns why the socket
    // failed: the server's close, or the system's error number for the message.
    static ssize_t receive(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract)
    {
        Impl* self = static_cast<Impl*>(*abstract);
        const ssize_t n = ::recv(socket, buffer, length, flags);
        if (n == 0) {
            self->peerClosed_ = true;
            return -ECONNRESET;
        }
        return self->socketResult(n);
    }

    static ssize_t send(libssh2_socket_t socket, const void* buffer, size_t length, int flags, void** abstract)
    {
        return static_cast<Impl*>(*abstract)->socketResult(::send(socket, buffer, length, flags | MSG_NOSIGNAL));
    }

    // A byte count as it is; a failure as libssh2 wants it (-errno), remembered unless it only
    // means "not now".
    ssize_t socketResult(ssize_t n)
    {
        if (n >= 0)
            return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return -EAGAIN;
        socketErrno_ = errno;
        return -errno;
    }

    // Frees everything without a word to the server.
    void teardown()
    {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (sftp_) {
            // The socket is shut: the channel's close fails at once instead of waiting.
            libssh2_sftp_shutdown(sftp_);
            sftp_ = nullptr;
        }
        if (session_) {
            libssh2_session_free(session_);
            session_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        open_ = false;
        dead_ = false;
        transferring_ = false;
    }

    // The connection failed: outside connectAndLogIn it is closed with "Disconnected.", as the
    // FTP client does with a lost control connection; inside, the log-in's own handler reports.
    template <class Failure>
    [[noreturn]] void lose(const Failure& failure)
    {
        const bool wasOpen = open_;
        teardown();
        if (wasOpen && !connecting_)
            status(hsDisconnected, ftp_status::kDisconnected);
        throw failure;
    }

    // Whether a stop ends the running wait: turns a request into the grace's limit (a second
    // stop never extends the first) and answers true once that has passed. Outside a store only.
    bool stopEndsWait()
    {
        if (stopRequested_.exchange(false)) {
            const auto limit = Clock::now() + std::max(owner_.InterruptGrace, std::chrono::milliseconds::zero());
            if (!interruptAt_ || limit < *interruptAt_)
                interruptAt_ = limit;
        }
        return interruptAt_ && Clock::now() >= *interruptAt_;
    }

    // The wait a stop has cut short: during a store at once, otherwise after the grace.
    void checkStop()
    {
        if (transferring_ && stopRequested_.exchange(false)) {
            teardown();
            open_ = true;
            dead_ = true;
            throw EIdConnClosedGracefully();
        }
        if (stopEndsWait())
            lose(EIdConnClosedGracefully());
    }

    [[noreturn]] void timedOut(Wait kind)
    {
        switch (kind) {
        case Wait::Connect: lose(EIdConnectTimeout());
        case Wait::Read: lose(EIdReadTimeout());
        case Wait::Write: lose(EIdWriteTimeout());
        }
        lose(EIdReadTimeout());
    }

    // Waits in slices until the socket is ready the way libssh2 asked for (or `events`).
    void waitSocket(Clock::time_point deadline, Wait kind, short events = 0)
    {
        const int directions = session_ ? libssh2_session_block_directions(session_) : 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        if (events == 0)
            events = POLLIN;
        for (;;) {
            checkStop();
            const auto now = Clock::now();
            if (now >= deadline)
                timedOut(kind);
            auto slice = std::min<Clock::duration>(kSlice, deadline - now);
            if (interruptAt_)
                slice = std::min<Clock::duration>(slice, std::max<Clock::duration>(*interruptAt_ - now, 0ms));
            pollfd p{fd_, events, 0};
            const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
            const int ready = ::poll(&p, 1, ms);
            if (ready > 0)
                return;
            if (ready < 0 && errno != EINTR)
                lose(EIdSocketError(errno));
        }
    }

    // Runs a libssh2 call until it no longer asks to be called again.
    template <class Call>
    int repeat(Call call, Clock::time_point deadline, Wait kind)
    {
        for (;;) {
            checkStop();
            const int rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            waitSocket(deadline, kind);
        }
    }

    template <class Call>
    auto repeatPointer(Call call, Clock::time_point deadline, Wait kind)
    {
        for (;;) {
            checkStop();
            auto* result = call();
            if (result || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN)
                return result;
            waitSocket(deadline, kind);
        }
    }

    Clock::time_point readDeadline() const { return Clock::now() + effective(owner_.ReadTimeout); }

    // A libssh2 failure: an SFTP status leaves the connection as it is; anything else lost it.
    [[noreturn]] void fail(int rc)
    {
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
            const unsigned long code = libssh2_sftp_last_error(sftp_);
            throw SftpStatusError(code, sftpStatusText(code));
        }
        if (peerClosed_)
            lose(EIdConnClosedGracefully());
        if (socketErrno_ != 0)
            lose(EIdSocketError(socketErrno_));
        char* message = nullptr;
        libssh2_session_last_error(session_, &message, nullptr, 0);
        lose(EIdException(QStringLiteral("SSH failure: %1.").arg(QString::fromUtf8(message ? message : "unknown"))));
    }

    void requireOpen()
    {
        if (!open_)
            throw EIdNotConnected();
        if (dead_)
            throw EIdConnClosedGracefully();
    }

    QByteArray pathOf(const QString& name) const
    {
        const QByteArray bytes = name.toUtf8();
        if (bytes.startsWith('/'))
            return bytes;
        return folder_.endsWith('/') ? folder_ + bytes : folder_ + '/' + bytes;
    }

    // --- connecting --------------------------------------------------------------------------

    void openSocket(const ftp::HostAndPort& target, Clock::time_point deadline)
    {
        const std::vector<tcp::endpoint> candidates = ftp::lookUpServer(
            io_, resolver_, target, deadline, [&] { status(hsResolving, ftp_status::resolving(target.host)); });
        tcp::socket connected = ftp::connectToFirst(io_, candidates, deadline, [this](const tcp::endpoint& endpoint) {
            status(hsConnecting, ftp_status::connecting(ftp::addressText(endpoint.address())));
        });
        asio::error_code ignored;
        connected.set_option(tcp::no_delay(true), ignored);
        fd_ = connected.release(ignored);
    }

    // Starts SSH over the open socket, asking for the host-key algorithms in the given order.
    void startSession(const QByteArray& hostKeyAlgorithms)
    {
        peerClosed_ = false;
        socketErrno_ = 0;
        session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
        if (!session_)
            throw EIdException(QStringLiteral("SSH failure: the session could not be made."));
        libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&Impl::receive));
        libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&Impl::send));
        libssh2_session_set_blocking(session_, 0);
        libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, hostKeyAlgorithms.constData());
        // AES in counter mode runs on the processor's AES instructions; OpenSSL's SHA-256 on its
        // SHA instructions.
        for (int method : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
            libssh2_session_method_pref(session_, method, "aes128-ctr,aes256-ctr,aes192-ctr");
        for (int method : {LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC})
            libssh2_session_method_pref(session_, method, "hmac-sha2-256,hmac-sha2-512,hmac-sha1");
        const int rc = repeat([&] { return libssh2_session_handshake(session_, fd_); }, readDeadline(), Wait::Read);
        if (rc != 0)
            fail(rc);
    }

    // Goes on only for a key known for the server or one the user trusts when asked; anything
    // else raises before a word about the account is sent.
    void checkHostKey(const ftp::HostAndPort& target, const ServerLogin& login, const sftp::KnownKeys& known)
    {
        size_t length = 0;
        int type = 0;
        const char* key = libssh2_session_hostkey(session_, &length, &type);
        if (!key)
            fail(LIBSSH2_ERROR_HOSTKEY_INIT);
        const QByteArray presented(key, static_cast<qsizetype>(length));
        const QString fingerprint = sftp::keyFingerprint(presented);
        const QString server = transport::trustKey(target.host, target.port);
        const auto trusted = login.trustedServers.constFind(server);
        const std::optional<QString> trustedFingerprint =
            trusted != login.trustedServers.constEnd() ? std::optional<QString>(*trusted) : std::nullopt;
        switch (sftp::judgeHostKey(known, trustedFingerprint, presented)) {
        case sftp::HostKeyVerdict::Known: return;
        case sftp::HostKeyVerdict::Revoked: throw sftp::HostKeyRejected(sftp::kKeyRevoked, fingerprint);
        case sftp::HostKeyVerdict::Differs: throw sftp::HostKeyRejected(sftp::kKeyDiffers, fingerprint);
        case sftp::HostKeyVerdict::Unknown: break;
        }
        const UnknownServer unknown{UnknownServer::Key::SshHostKey, server, fingerprint, sftp::kKeyUnknown,
                                    hostKeyTypeName(type), {}, {}};
        const TrustAnswer answer = observer_ ? observer_->trustUnknownServer(unknown) : TrustAnswer::Refuse;
        if (answer == TrustAnswer::Refuse)
            throw sftp::HostKeyRejected(sftp::kKeyUnknown, fingerprint);
    }

    // --- logging in --------------------------------------------------------------------------

    bool authenticated() { return libssh2_userauth_authenticated(session_) != 0; }

    // True when the attempt logged in; a refusal goes on to the next way; a lost link raises.
    bool accepted(int rc)
    {
        if (rc == 0)
            return true;
        if (peerClosed_ || socketErrno_ != 0 || rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV
            || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT)
            fail(rc);
        return false;
    }

    // --- the SSH agent: its socket is ours, every wait for it bounded like the server's -------

    // How a wait for the agent ended before the agent answered.
    struct AgentTimedOut {};
    struct AgentStopped {};

    // The limit of the agent's current answer (ReadTimeout from the question).
    Clock::time_point agentDeadline_;

    // The agent's SshAgent::Wait: in slices, as long as the deadline and a stop allow. It may run
    // inside a libssh2 call (the signing), so it only raises and never closes the connection.
    void waitForAgent(int fd, short events)
    {
        if (stopEndsWait())
            throw AgentStopped();
        const auto now = Clock::now();
        if (now >= agentDeadline_)
            throw AgentTimedOut();
        auto slice = std::min<Clock::duration>(kSlice, agentDeadline_ - now);
        if (interruptAt_)
            slice = std::min<Clock::duration>(slice, std::max<Clock::duration>(*interruptAt_ - now, 0ms));
        pollfd p{fd, events, 0};
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        if (::poll(&p, fd >= 0 ? 1 : 0, ms) < 0 && errno != EINTR)
            throw sftp::AgentFailure("cannot wait for the SSH agent");
    }

    struct AgentSigning {
        Impl* self;
        sftp::SshAgent* agent;
        QByteArray keyBlob;
        // What ended the signing inside libssh2, raised again once libssh2 has returned.
        std::exception_ptr failure;
    };

    // libssh2's signing callback for a key of the agent: the agent signs what the log-in sends.
    // Nothing may pass through libssh2 but a return code.
    static int signWithAgent(LIBSSH2_SESSION*, unsigned char** signature, size_t* length, const unsigned char* data,
                             size_t dataLength, void** abstract)
    {
        auto* signing = static_cast<AgentSigning*>(*abstract);
        try {
            const QByteArray signedData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(dataLength));
            signing->self->agentDeadline_ = signing->self->readDeadline();
            const std::optional<QByteArray> made =
                signing->agent->sign(signing->keyBlob, signedData, sftp::signedAlgorithm(signedData));
            if (!made)
                return -1;
            // libssh2 frees it with its allocator, which is malloc here.
            auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(made->size())));
            if (!copy)
                return -1;
            std::memcpy(copy, made->constData(), static_cast<size_t>(made->size()));
            *signature = copy;
            *length = static_cast<size_t>(made->size());
            return 0;
        } catch (...) {
            signing->failure = std::current_exception();
            return -1;
        }
    }

    bool logInWithAgentKey(sftp::SshAgent& agent, const QByteArray& user, const QByteArray& keyBlob)
    {
        AgentSigning signing{this, &agent, keyBlob, nullptr};
        void* abstract = &signing;
        const int rc = repeat(
            [&] {
                return libssh2_userauth_publickey(session_, user.constData(),
                                                  reinterpret_cast<const unsigned char*>(keyBlob.constData()),
                                                  static_cast<size_t>(keyBlob.size()), &signWithAgent, &abstract);
            },
            readDeadline(), Wait::Read);
        if (signing.failure)
            std::rethrow_exception(signing.failure);
        return accepted(rc);
    }

    // The agent's keys one after the other. An agent that does not answer in time, closes its
    // socket or speaks something else is left out and the log-in goes on without it; a stop
    // ends the log-in.
    bool logInWithAgent(const QByteArray& user)
    {
        const QByteArray socketPath = qgetenv("SSH_AUTH_SOCK");
        if (socketPath.isEmpty())
            return false;
        sftp::SshAgent agent([this](int fd, short events) { waitForAgent(fd, events); });
        try {
            agentDeadline_ = readDeadline();
            if (!agent.connect(socketPath))
                return false;
            agentDeadline_ = readDeadline();
            for (const QByteArray& key : agent.identities()) {
                if (logInWithAgentKey(agent, user, key))
                    return true;
            }
        } catch (const AgentStopped&) {
            lose(EIdConnClosedGracefully());
        } catch (const AgentTimedOut&) {
            status(hsStatusText, kAgentNotAnswering);
        } catch (const sftp::AgentFailure&) {
            status(hsStatusText, kAgentFailed);
        }
        return false;
    }

    bool logInWithKeyFiles(const QByteArray& user)
    {
        const QString folder = owner_.keyFolder.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".ssh"))
                                                          : owner_.keyFolder;
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            const QString path = QDir(folder).filePath(QLatin1String(name));
            if (!QFileInfo(path).isFile())
                continue;
            const QByteArray file = QFile::encodeName(path);
            const QByteArray publicFile = QFile::encodeName(path + QStringLiteral(".pub"));
            const bool withPublic = QFileInfo(path + QStringLiteral(".pub")).isFile();
            // An empty passphrase: a protected key fails here and is passed over, never asked for.
            const int rc = repeat(
                [&] {
                    return libssh2_userauth_publickey_fromfile_ex(session_, user.constData(),
                                                                  static_cast<unsigned>(user.size()),
                                                                  withPublic ? publicFile.constData() : nullptr,
                                                                  file.constData(), "");
                },
                readDeadline(), Wait::Read);
            if (accepted(rc))
                return true;
        }
        return false;
    }

    static void answerPrompts(const char*, int, const char*, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                              LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
    {
        Impl* self = static_cast<Impl*>(*abstract);
        if (!sftp::answerPrompts(self->password_, count, prompts, responses))
            self->promptsRefused_ = true;
    }

    bool promptsRefused_ = false;
    QByteArray password_;

    void logIn(const ServerLogin& login)
    {
        const QByteArray user = login.user.toUtf8();
        const char* methods = repeatPointer(
            [&] { return libssh2_userauth_list(session_, user.constData(), static_cast<unsigned>(user.size())); },
            readDeadline(), Wait::Read);
        if (!methods) {
            if (authenticated())
                return;
            fail(libssh2_session_last_errno(session_));
        }
        const QByteArray offered(methods);
        if (offered.contains("publickey") && (logInWithAgent(user) || logInWithKeyFiles(user)))
            return;
        password_ = login.password.toUtf8();
        struct Forget {
            QByteArray& secret;
            ~Forget() { secret.fill('\0'); secret.clear(); }
        } forget{password_};
        if (offered.contains("password")) {
            const int rc = repeat(
                [&] {
                    return libssh2_userauth_password_ex(session_, user.constData(), static_cast<unsigned>(user.size()),
                                                        password_.constData(), static_cast<unsigned>(password_.size()),
                                                        nullptr);
                },
                readDeadline(), Wait::Read);
            if (accepted(rc))
                return;
        }
        if (offered.contains("keyboard-interactive")) {
            promptsRefused_ = false;
            const int rc = repeat(
                [&] {
                    return libssh2_userauth_keyboard_interactive_ex(session_, user.constData(),
                                                                    static_cast<unsigned>(user.size()), &answerPrompts);
                },
                readDeadline(), Wait::Read);
            if (promptsRefused_)
                status(hsStatusText, kPromptsRefused);
            if (accepted(rc))
                return;
        }
        throw NotLoggedIn();
    }

    void startSftp()
    {
        sftp_ = repeatPointer([&] { return libssh2_sftp_init(session_); }, readDeadline(), Wait::Read);
        if (!sftp_)
            fail(libssh2_session_last_errno(session_));
        home_ = realPath(QByteArrayLiteral("."));
        folder_ = home_;
    }

    QByteArray realPath(const QByteArray& path)
    {
        std::vector<char> target(4096);
        const int rc = repeat(
            [&] {
                return libssh2_sftp_symlink_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()), target.data(),
                                               static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
            },
            readDeadline(), Wait::Read);
        if (rc < 0)
            fail(rc);
        return QByteArray(target.data(), rc);
    }

    std::optional<LIBSSH2_SFTP_ATTRIBUTES> statOf(const QByteArray& path)
    {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int rc = repeat(
            [&] {
                return libssh2_sftp_stat_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()),
                                            LIBSSH2_SFTP_STAT, &attributes);
            },
            readDeadline(), Wait::Read);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
            return std::nullopt;
        if (rc != 0)
            fail(rc);
        return attributes;
    }

    // --- storing -----------------------------------------------------------------------------

    LIBSSH2_SFTP_HANDLE* openRemote(const QByteArray& path, unsigned long flags)
    {
        LIBSSH2_SFTP_HANDLE* handle = repeatPointer(
            [&] {
                return libssh2_sftp_open_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()), flags, 0644,
                                            LIBSSH2_SFTP_OPENFILE);
            },
            readDeadline(), Wait::Read);
        if (!handle)
            fail(libssh2_session_last_errno(session_));
        return handle;
    }

    void closeRemote(LIBSSH2_SFTP_HANDLE* handle)
    {
        const int rc = repeat([&] { return libssh2_sftp_close_handle(handle); }, readDeadline(), Wait::Read);
        if (rc != 0)
            fail(rc);
    }

    // Creates a file that was not there: the name itself, then "-1", "-2", ... before the
    // extension. OpenSSH answers an existing name with a plain failure, so a failure counts as
    // "exists" only when the name is found afterwards.
    LIBSSH2_SFTP_HANDLE* openUnique(const QString& name)
    {
        const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
        for (int n = 0; n <= kUniqueNameTries; ++n) {
            const QString candidate = n == 0 ? name : numberedName(name, n);
            try {
                LIBSSH2_SFTP_HANDLE* handle = openRemote(pathOf(candidate), flags);
                lastStoredName_ = candidate;
                return handle;
            } catch (const SftpStatusError& error) {
                const bool exists = error.code == LIBSSH2_FX_FILE_ALREADY_EXISTS
                    || (error.code == LIBSSH2_FX_FAILURE && statOf(pathOf(candidate)).has_value());
                if (!exists)
                    throw;
            }
        }
        throw SftpStatusError(LIBSSH2_FX_FILE_ALREADY_EXISTS, sftpStatusText(LIBSSH2_FX_FILE_ALREADY_EXISTS));
    }

    void reportProgress(qint64 position, qint64& nextReport)
    {
        while (nextReport <= position) {
            if (observer_)
                observer_->transferProgress(nextReport);
            nextReport += kProgressStep;
        }
    }

    // Sends the file from `from` to its end through the handle, many writes in flight: libssh2
    // turns every byte handed to it into write requests at once and answers with how many bytes
    // the server has acknowledged since, which then leave the front of the buffer.
    void sendFile(LocalFile& file, LIBSSH2_SFTP_HANDLE* handle, qint64 from)
    {
        const qint64 size = file.size();
        std::vector<char> buffer(2 * kInFlight);
        std::size_t start = 0;
        std::size_t end = 0;
        qint64& handed = lastPositionSent_;
        handed = from;
        qint64 nextReport = from + kProgressStep;
        auto deadline = Clock::now() + effective(owner_.WriteTimeout);
        while (lastPosition_ < size) {
            checkStop();
            // Tops the buffer up: read pieces go to libssh2 with the next call.
            while (handed < size && end - start < kInFlight) {
                if (end + kReadPiece > buffer.size()) {
                    std::memmove(buffer.data(), buffer.data() + start, end - start);
                    end -= start;
                    start = 0;
                }
                const std::size_t want = static_cast<std::size_t>(
                    std::min<qint64>(static_cast<qint64>(std::min(kReadPiece, buffer.size() - end)), size - handed));
                const std::size_t got = file.read(buffer.data() + end, want);
                if (got == 0)
                    throw EIdNoDataToRead();
                end += got;
                handed += static_cast<qint64>(got);
            }
            const ssize_t rc = libssh2_sftp_write(handle, buffer.data() + start, end - start);
            // Whatever libssh2 has taken is on its way, acknowledged or not.
            reportProgress(rc >= 0 || rc == LIBSSH2_ERROR_EAGAIN ? handed : lastPosition_, nextReport);
            if (rc > 0) {
                start += static_cast<std::size_t>(rc);
                lastPosition_ += rc;
                deadline = Clock::now() + effective(owner_.WriteTimeout);
                if (start == end)
                    start = end = 0;
                continue;
            }
            if (rc == 0)
                waitSocket(deadline, Wait::Write, POLLIN);
            else if (rc == LIBSSH2_ERROR_EAGAIN)
                waitSocket(deadline, Wait::Write);
            else
                fail(static_cast<int>(rc));
        }
        if (nextReport - kProgressStep < size && observer_)
            observer_->transferProgress(size);
    }

    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp)
    {
        lastPosition_ = 0;
        lastPositionSent_ = 0;
        lastResumeRefused_ = false;
        lastStoredName_.clear();
        requireOpen();
        LocalFile file(localPath);
        if (restartAt > file.size())
            throw EIdNoDataToRead();
        const bool unique = remoteName.isEmpty();
        bool resume = restartAt > 0 && !unique;
        lastPosition_ = lastPositionSent_ = resume ? restartAt : 0;
        status(ftpTransfer, ftp_status::kStartingTransfer);
        LIBSSH2_SFTP_HANDLE* handle = nullptr;
        try {
            if (resume) {
                status(ftpTransfer, ftp_status::resumingAt(restartAt));
                if (resumeStamp && !(file.stamp() == *resumeStamp))
                    resume = giveUpResume(ftp_status::kLocalFileChanged);
            }
            const QByteArray path = pathOf(remoteName);
            if (unique) {
                handle = openUnique(QFileInfo(localPath).fileName());
            } else if (resume) {
                try {
                    handle = openRemote(path, LIBSSH2_FXF_WRITE);
                } catch (const SftpStatusError&) {
                    resume = giveUpResume(ftp_status::kResumingRefused);
                }
                // The file may have changed while the server opened its copy.
                if (handle && resumeStamp && !(file.stamp() == *resumeStamp)) {
                    closeRemote(std::exchange(handle, nullptr));
                    resume = giveUpResume(ftp_status::kLocalFileChanged);
                }
            }
            if (!handle)
                handle = openRemote(path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
            const qint64 from = resume ? restartAt : 0;
            lastPosition_ = lastPositionSent_ = from;
            if (from > 0) {
                libssh2_sftp_seek64(handle, static_cast<libssh2_uint64_t>(from));
                file.seek(from);
            }
            if (observer_)
                observer_->transferBegun(file.size());
            {
                transferring_ = true;
                struct Scope {
                    bool& flag;
                    ~Scope() { flag = false; }
                } scope{transferring_};
                sendFile(file, handle, from);
            }
            closeRemote(std::exchange(handle, nullptr));
        } catch (...) {
            // A handle left open on a working connection is closed so the server lets it go;
            // on a lost one libssh2 dropped it with the session.
            if (handle && open_ && !dead_ && session_) {
                try {
                    closeRemote(handle);
                } catch (...) {
                }
            }
            status(ftpTransfer, ftp_status::kTransferComplete);
            throw;
        }
        status(ftpTransfer, ftp_status::kTransferComplete);
    }

    bool giveUpResume(const QString& why)
    {
        status(ftpTransfer, why);
        lastResumeRefused_ = true;
        lastPosition_ = lastPositionSent_ = 0;
        return false;
    }

    // --- ending ------------------------------------------------------------------------------

    void disconnect()
    {
        if (!open_)
            return;
        status(hsDisconnecting, ftp_status::kDisconnecting);
        if (!dead_ && session_) {
            // A polite goodbye, bounded; a stop or a passed bound just closes.
            const auto deadline = Clock::now() + kCloseWait;
            try {
                if (sftp_) {
                    repeat([&] { return libssh2_sftp_shutdown(sftp_); }, deadline, Wait::Read);
                    sftp_ = nullptr;
                }
                repeat([&] { return libssh2_session_disconnect(session_, "Disconnected."); }, deadline, Wait::Read);
            } catch (...) {
            }
        }
        teardown();
        status(hsDisconnected, ftp_status::kDisconnected);
    }
};

SftpTransport::SftpTransport() : impl_(std::make_unique<Impl>(*this)) {}

SftpTransport::~SftpTransport() = default;

void SftpTransport::setObserver(TransportObserver* observer)
{
    impl_->observer_ = observer;
}

void SftpTransport::connectAndLogIn(const ServerLogin& login)
{
    Impl& d = *impl_;
    if (d.open_)
        throw EIdAlreadyConnected();
    // A stop asked for before the attempt has nothing to let finish: its first wait ends at once.
    if (d.stopRequested_.exchange(false))
        d.interruptAt_ = Clock::now();
    d.connecting_ = true;
    struct Scope {
        bool& flag;
        ~Scope() { flag = false; }
    } scope{d.connecting_};
    try {
        if (login.server.isEmpty())
            throw EIdHostRequired();
        const std::optional<ftp::HostAndPort> target = ftp::parseHostAndPort(login.server, ftp::kSftpDefaultPort);
        if (!target || target->tls)
            throw EIdInvalidHost(login.server);
        const auto deadline = Clock::now() + effective(ConnectTimeout);
        d.openSocket(*target, deadline);
        d.open_ = true;
        d.status(hsConnected, ftp_status::kConnected);
        const sftp::KnownKeys known = sftp::readKnownKeys(
            knownHostsPath.isEmpty() ? homeSshPath(QStringLiteral("known_hosts")) : knownHostsPath, target->host,
            target->port);
        d.startSession(sftp::hostKeyAlgorithms(known));
        d.checkHostKey(*target, login, known);
        d.logIn(login);
        d.startSftp();
    } catch (...) {
        d.status(hsDisconnecting, ftp_status::kDisconnecting);
        d.teardown();
        d.status(hsDisconnected, ftp_status::kDisconnected);
        throw;
    }
    d.status(ftpReady, ftp_status::kConnectionEstablished);
}

bool SftpTransport::connected()
{
    Impl& d = *impl_;
    if (!d.open_)
        return false;
    if (d.dead_)
        return true;
    pollfd p{d.fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        char byte = 0;
        const ssize_t n = ::recv(d.fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            d.teardown();
            d.status(hsDisconnected, ftp_status::kDisconnected);
            return false;
        }
    }
    return true;
}

void SftpTransport::changeFolder(const QString& folder)
{
    Impl& d = *impl_;
    d.requireOpen();
    const QByteArray bytes = folder.toUtf8();
    QByteArray wanted = d.home_;
    if (bytes.startsWith('/'))
        wanted = bytes;
    else if (!bytes.isEmpty())
        wanted = (d.home_.endsWith('/') ? d.home_ : d.home_ + '/') + bytes;
    try {
        const QByteArray real = d.realPath(wanted);
        const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = d.statOf(real);
        if (!attributes)
            d.fail(LIBSSH2_ERROR_SFTP_PROTOCOL);
        if ((attributes->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(attributes->permissions))
            throw SftpStatusError(LIBSSH2_FX_NOT_A_DIRECTORY, sftpStatusText(LIBSSH2_FX_NOT_A_DIRECTORY));
        d.folder_ = real;
    } catch (const SftpStatusError& error) {
        throw EIdException(QStringLiteral("Cannot change into the folder \"%1\": %2").arg(folder, error.Message()));
    }
}

qint64 SftpTransport::remoteSize(const QString& remoteName)
{
    Impl& d = *impl_;
    d.requireOpen();
    const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = d.statOf(d.pathOf(remoteName));
    if (!attributes || !(attributes->flags & LIBSSH2_SFTP_ATTR_SIZE))
        return -1;
    return static_cast<qint64>(attributes->filesize);
}

void SftpTransport::store(const QString& localPath, const QString& remoteName, qint64 restartAt,
                          const std::optional<LocalFileStamp>& resumeStamp)
{
    impl_->store(localPath, remoteName, restartAt, resumeStamp);
}

qint64 SftpTransport::lastPosition() const { return impl_->lastPosition_; }
qint64 SftpTransport::lastPositionSent() const { return impl_->lastPositionSent_; }
bool SftpTransport::lastResumeRefused() const { return impl_->lastResumeRefused_; }
QString SftpTransport::lastStoredName() const { return impl_->lastStoredName_; }
void SftpTransport::disconnect() { impl_->disconnect(); }
void SftpTransport::requestStop() { impl_->stopRequested_ = true; }

void SftpTransport::forgetStop()
{
    impl_->stopRequested_ = false;
    impl_->interruptAt_.reset();
}

namespace sftp {

bool isSftpServer(const QString& server)
{
    return ftp::namesSftpServer(server);
}

} // namespace sftp
