#include "platform/sftp/ssh_session.h"

#include "platform/transport/id_exception.h"

#include <poll.h>

#include <mutex>

namespace sftp {

namespace {

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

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

} // namespace

SshSession::SshSession(SshSocket& socket) : socket_(socket)
{
    initialiseLibrary();
}

SshSession::~SshSession()
{
    free();
}

void SshSession::start(const QByteArray& hostKeyAlgorithms)
{
    socket_.clearFailures();
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session_)
        throw EIdException(QStringLiteral("SSH failure: the session could not be made."));
    libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&SshSession::receive));
    libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SshSession::send));
    libssh2_session_set_blocking(session_, 0);
    libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, hostKeyAlgorithms.constData());
    // AES in counter mode runs on the processor's AES instructions; OpenSSL's SHA-256 on its
    // SHA instructions.
    for (int method : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
        libssh2_session_method_pref(session_, method, "aes128-ctr,aes256-ctr,aes192-ctr");
    for (int method : {LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC})
        libssh2_session_method_pref(session_, method, "hmac-sha2-256,hmac-sha2-512,hmac-sha1");
    const int rc = repeatRead([&] { return libssh2_session_handshake(session_, socket_.fd()); });
    if (rc != 0)
        fail();
}

ssize_t SshSession::receive(libssh2_socket_t, void* buffer, size_t length, int flags, void** abstract)
{
    return static_cast<SshSession*>(*abstract)->socket_.receive(buffer, length, flags);
}

ssize_t SshSession::send(libssh2_socket_t, const void* buffer, size_t length, int flags, void** abstract)
{
    return static_cast<SshSession*>(*abstract)->socket_.send(buffer, length, flags);
}

void SshSession::answerPrompts(const char*, int, const char*, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                               LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    const SshSession* self = static_cast<SshSession*>(*abstract);
    if (self->promptAnswer_)
        (*self->promptAnswer_)(count, prompts, responses);
}

int SshSession::keyboardInteractive(const QByteArray& user, const PromptAnswer& answer)
{
    promptAnswer_ = &answer;
    struct Forget {
        const PromptAnswer*& answer;
        ~Forget() { answer = nullptr; }
    } forget{promptAnswer_};
    return repeatRead([&] {
        return libssh2_userauth_keyboard_interactive_ex(session_, user.constData(), static_cast<unsigned>(user.size()),
                                                        &answerPrompts);
    });
}

void SshSession::free()
{
    if (session_) {
        libssh2_session_free(session_);
        session_ = nullptr;
    }
}

void SshSession::wait(Clock::time_point deadline, WaitKind kind, short events)
{
    const int directions = session_ ? libssh2_session_block_directions(session_) : 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        events |= POLLOUT;
    if (events == 0)
        events = POLLIN;
    socket_.waitReady(deadline, kind, events);
}

void SshSession::fail()
{
    if (socket_.peerClosed())
        socket_.lose(EIdConnClosedGracefully());
    if (socket_.socketError() != 0)
        socket_.lose(EIdSocketError(socket_.socketError()));
    char* message = nullptr;
    libssh2_session_last_error(session_, &message, nullptr, 0);
    socket_.lose(EIdException(QStringLiteral("SSH failure: %1.").arg(QString::fromUtf8(message ? message : "unknown"))));
}

SshSession::HostKey SshSession::hostKey()
{
    size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &length, &type);
    if (!key)
        fail();
    return {QByteArray(key, static_cast<qsizetype>(length)), hostKeyTypeName(type)};
}

void SshSession::sayGoodbye(Clock::time_point deadline)
{
    if (session_)
        repeat([&] { return libssh2_session_disconnect(session_, "Disconnected."); }, deadline, WaitKind::Read);
}

} // namespace sftp
