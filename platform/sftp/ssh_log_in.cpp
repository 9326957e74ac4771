#include "platform/sftp/ssh_log_in.h"

#include "platform/transport/id_exception.h"
#include "platform/sftp/keyboard_interactive.h"
#include "platform/sftp/ssh_agent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace sftp {

namespace {

// The log's lines for an agent left out of the log-in and for keyboard-interactive prompts that
// are not answered with the password.
const QString kAgentNotAnswering =
    QStringLiteral("The SSH agent did not answer in time; logging in without its keys.");
const QString kAgentFailed =
    QStringLiteral("The SSH agent closed its connection or answered out of turn; logging in without its keys.");
const QString kPromptsRefused = QStringLiteral(
    "The server's keyboard-interactive log-in asked for something other than the password alone; the password was not sent.");

class NotLoggedIn : public EIdException {
public:
    NotLoggedIn()
        : EIdException(QStringLiteral("Not logged in: the server accepted neither a key nor the password.")) {}
};

// How a wait for the agent ended before the agent answered.
struct AgentTimedOut {};
struct AgentStopped {};

struct AgentSigning {
    SshLogIn* self;
    SshAgent* agent;
    QByteArray keyBlob;
    // What ended the signing inside libssh2, raised again once libssh2 has returned.
    std::exception_ptr failure;
};

} // namespace

void SshLogIn::logIn(const QString& userName, const QString& password)
{
    LIBSSH2_SESSION* session = session_.handle();
    const QByteArray user = userName.toUtf8();
    const char* methods = session_.repeatPointerRead(
        [&] { return libssh2_userauth_list(session, user.constData(), static_cast<unsigned>(user.size())); });
    if (!methods) {
        if (session_.authenticated())
            return;
        session_.fail();
    }
    const QByteArray offered(methods);
    if (offered.contains("publickey") && (logInWithAgent(user) || logInWithKeyFiles(user)))
        return;
    password_ = password.toUtf8();
    struct Forget {
        QByteArray& secret;
        ~Forget()
        {
            secret.fill('\0');
            secret.clear();
        }
    } forget{password_};
    if (offered.contains("password") && logInWithPassword(user))
        return;
    if (offered.contains("keyboard-interactive") && logInWithPrompts(user))
        return;
    throw NotLoggedIn();
}

bool SshLogIn::accepted(int rc)
{
    if (rc == 0)
        return true;
    const SshSocket& socket = session_.socket();
    if (socket.peerClosed() || socket.socketError() != 0 || rc == LIBSSH2_ERROR_SOCKET_SEND
        || rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT)
        session_.fail();
    return false;
}

// --- the SSH agent: its socket is ours, every wait for it bounded like the server's ---------

// The agent's SshAgent::Wait: in slices, as long as the deadline and a stop allow. It may run
// inside a libssh2 call (the signing), so it only raises.
void SshLogIn::waitForAgent(int fd, short events)
{
    SshSocket& socket = session_.socket();
    if (socket.stop().waitMustEnd())
        throw AgentStopped();
    if (Clock::now() >= agentDeadline_)
        throw AgentTimedOut();
    if (socket.pollSlice(fd, events, agentDeadline_) < 0 && errno != EINTR)
        throw AgentFailure("cannot wait for the SSH agent");
}

// Nothing may pass through libssh2 but a return code.
int SshLogIn::signWithAgent(LIBSSH2_SESSION*, unsigned char** signature, size_t* length, const unsigned char* data,
                            size_t dataLength, void** abstract)
{
    auto* signing = static_cast<AgentSigning*>(*abstract);
    try {
        const QByteArray signedData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(dataLength));
        signing->self->agentDeadline_ = signing->self->session_.socket().readDeadline();
        const std::optional<QByteArray> made = signing->agent->sign(signing->keyBlob, signedData, signedAlgorithm(signedData));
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

bool SshLogIn::logInWithAgentKey(SshAgent& agent, const QByteArray& user, const QByteArray& keyBlob)
{
    AgentSigning signing{this, &agent, keyBlob, nullptr};
    void* abstract = &signing;
    const int rc = session_.repeatRead([&] {
        return libssh2_userauth_publickey(session_.handle(), user.constData(),
                                          reinterpret_cast<const unsigned char*>(keyBlob.constData()),
                                          static_cast<size_t>(keyBlob.size()), &signWithAgent, &abstract);
    });
    if (signing.failure)
        std::rethrow_exception(signing.failure);
    return accepted(rc);
}

// The agent's keys one after the other. An agent that does not answer in time, closes its socket
// or speaks something else is left out and the log-in goes on without it; a stop ends the log-in.
bool SshLogIn::logInWithAgent(const QByteArray& user)
{
    const QByteArray socketPath = qgetenv("SSH_AUTH_SOCK");
    if (socketPath.isEmpty())
        return false;
    SshAgent agent([this](int fd, short events) { waitForAgent(fd, events); });
    try {
        agentDeadline_ = session_.socket().readDeadline();
        if (!agent.connect(socketPath))
            return false;
        agentDeadline_ = session_.socket().readDeadline();
        for (const QByteArray& key : agent.identities()) {
            if (logInWithAgentKey(agent, user, key))
                return true;
        }
    } catch (const AgentStopped&) {
        session_.socket().lose(EIdConnClosedGracefully());
    } catch (const AgentTimedOut&) {
        report_.status(hsStatusText, kAgentNotAnswering);
    } catch (const AgentFailure&) {
        report_.status(hsStatusText, kAgentFailed);
    }
    return false;
}

// --- key files and the password -----------------------------------------------------------------

bool SshLogIn::logInWithKeyFiles(const QByteArray& user)
{
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const QString path = QDir(keyFolder_).filePath(QLatin1String(name));
        if (!QFileInfo(path).isFile())
            continue;
        const QByteArray file = QFile::encodeName(path);
        const QByteArray publicFile = QFile::encodeName(path + QStringLiteral(".pub"));
        const bool withPublic = QFileInfo(path + QStringLiteral(".pub")).isFile();
        // An empty passphrase: a protected key fails here and is passed over, never asked for.
        const int rc = session_.repeatRead([&] {
            return libssh2_userauth_publickey_fromfile_ex(session_.handle(), user.constData(),
                                                          static_cast<unsigned>(user.size()),
                                                          withPublic ? publicFile.constData() : nullptr,
                                                          file.constData(), "");
        });
        if (accepted(rc))
            return true;
    }
    return false;
}

bool SshLogIn::logInWithPassword(const QByteArray& user)
{
    const int rc = session_.repeatRead([&] {
        return libssh2_userauth_password_ex(session_.handle(), user.constData(), static_cast<unsigned>(user.size()),
                                            password_.constData(), static_cast<unsigned>(password_.size()), nullptr);
    });
    return accepted(rc);
}

bool SshLogIn::logInWithPrompts(const QByteArray& user)
{
    bool promptsRefused = false;
    const int rc = session_.keyboardInteractive(
        user, [&](int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses) {
            if (!answerPrompts(password_, count, prompts, responses))
                promptsRefused = true;
        });
    if (promptsRefused)
        report_.status(hsStatusText, kPromptsRefused);
    return accepted(rc);
}

} // namespace sftp
