#pragma once
// The log-in, as ssh does it without ever asking for a passphrase: the keys of the SSH agent
// (SSH_AUTH_SOCK, platform/sftp/ssh_agent.h), then the key files id_ed25519, id_ecdsa, id_rsa
// without a passphrase in the key folder, then the password (password, or keyboard-interactive
// through platform/sftp/keyboard_interactive.h). Each way is tried only when the server offers it.
//
// Every answer of the server or the agent is awaited at most ReadTimeout and cut short by a stop.
// An agent that does not answer in time, closes its socket or answers out of turn is left out
// with a status line and the log-in goes on; keyboard-interactive prompts other than the
// password alone are answered empty, with a status line. Refused by all: NotLoggedIn ("Not
// logged in: ..."). A lost link raises as the session does.
#include "platform/transport/upload_transport.h"
#include "platform/sftp/ssh_session.h"

#include <QByteArray>
#include <QString>

namespace sftp {

class SshAgent;

class SshLogIn {
public:
    // Key files are looked for in `keyFolder`.
    SshLogIn(SshSession& session, TransportObserver& report, const QString& keyFolder)
        : session_(session), report_(report), keyFolder_(keyFolder)
    {
    }
    SshLogIn(const SshLogIn&) = delete;
    SshLogIn& operator=(const SshLogIn&) = delete;

    void logIn(const QString& user, const QString& password);

private:
    // True when the attempt logged in; a refusal goes on to the next way; a lost link raises.
    bool accepted(int rc);
    bool logInWithAgent(const QByteArray& user);
    bool logInWithAgentKey(SshAgent& agent, const QByteArray& user, const QByteArray& keyBlob);
    void waitForAgent(int fd, short events);
    bool logInWithKeyFiles(const QByteArray& user);
    bool logInWithPassword(const QByteArray& user);
    bool logInWithPrompts(const QByteArray& user);

    // libssh2's callback for a key of the agent: the agent signs what the log-in sends.
    static int signWithAgent(LIBSSH2_SESSION*, unsigned char** signature, size_t* length, const unsigned char* data,
                             size_t dataLength, void** abstract);

    SshSession& session_;
    TransportObserver& report_;
    QString keyFolder_;
    // The limit of the agent's current answer (ReadTimeout from the question).
    Clock::time_point agentDeadline_;
    QByteArray password_;
};

} // namespace sftp
