#pragma once
// The SSH session over the transport's socket (libssh2 in non-blocking mode): the handshake with
// the method preferences, the calls libssh2 asks to be repeated until the socket lets them
// finish, the texts of its failures, the server's host key and the polite goodbye.
//
// Like the socket below it, the session only raises: a failure that lost the link is marked on
// the socket, and the transport's face closes the connection.
#include "platform/sftp/ssh_socket.h"

#include <QByteArray>
#include <QString>

#include <libssh2.h>

#include <functional>

namespace sftp {

class SshSession {
public:
    explicit SshSession(SshSocket& socket);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Starts SSH over the open socket, asking for the host-key algorithms in the given order.
    void start(const QByteArray& hostKeyAlgorithms);
    // Frees the session without a word to the server (its socket shut down first).
    void free();
    LIBSSH2_SESSION* handle() const { return session_; }
    SshSocket& socket() { return socket_; }

    // Runs a libssh2 call until it no longer asks to be called again.
    template <class Call>
    int repeat(Call call, Clock::time_point deadline, WaitKind kind)
    {
        for (;;) {
            socket_.checkStop();
            const int rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            wait(deadline, kind);
        }
    }
    // The same for a call that answers with a pointer, null on a failure or "again".
    template <class Call>
    auto repeatPointer(Call call, Clock::time_point deadline, WaitKind kind)
    {
        for (;;) {
            socket_.checkStop();
            auto* result = call();
            if (result || lastErrno() != LIBSSH2_ERROR_EAGAIN)
                return result;
            wait(deadline, kind);
        }
    }
    // Both within ReadTimeout from now, as every request but a store's writes is.
    template <class Call>
    int repeatRead(Call call)
    {
        return repeat(call, socket_.readDeadline(), WaitKind::Read);
    }
    template <class Call>
    auto repeatPointerRead(Call call)
    {
        return repeatPointer(call, socket_.readDeadline(), WaitKind::Read);
    }

    // Waits until the socket is ready the way libssh2 asked for (or for `events`).
    void wait(Clock::time_point deadline, WaitKind kind, short events = 0);

    // The session's last failure: the server's close, the socket's error or libssh2's own
    // message ("SSH failure: <message>."). The link is lost.
    [[noreturn]] void fail();
    int lastErrno() const { return libssh2_session_last_errno(session_); }

    struct HostKey {
        QByteArray blob;
        QString type; // "ssh-ed25519", ...
    };
    // The key the server presented in the key exchange.
    HostKey hostKey();

    bool authenticated() const { return libssh2_userauth_authenticated(session_) != 0; }

    // Fills libssh2's answers to one keyboard-interactive request.
    using PromptAnswer =
        std::function<void(int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses)>;
    // One keyboard-interactive log-in attempt, within ReadTimeout: libssh2's result.
    int keyboardInteractive(const QByteArray& user, const PromptAnswer& answer);

    // SSH_MSG_DISCONNECT, within the deadline.
    void sayGoodbye(Clock::time_point deadline);

private:
    // libssh2's callbacks; the session's `abstract` is this object.
    static ssize_t receive(libssh2_socket_t, void* buffer, size_t length, int flags, void** abstract);
    static ssize_t send(libssh2_socket_t, const void* buffer, size_t length, int flags, void** abstract);
    static void answerPrompts(const char*, int, const char*, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                              LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

    SshSocket& socket_;
    LIBSSH2_SESSION* session_ = nullptr;
    // The running keyboard-interactive attempt's answer.
    const PromptAnswer* promptAnswer_ = nullptr;
};

} // namespace sftp
