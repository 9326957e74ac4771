#pragma once
// A client of the SSH agent (OpenSSH's agent protocol over the unix socket SSH_AUTH_SOCK names)
// that never blocks: the socket is its own, in non-blocking mode, and every wait for the agent
// goes through the caller's Wait, which bounds it by the caller's deadline and stop and raises
// when they end it. (libssh2's own agent code waits on a blocking socket and reads it through
// the server connection's callbacks, so an agent that closes its socket looked like a server
// that closed the connection.)
#include <QByteArray>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sftp {

// The agent closed its socket, failed on it or answered outside its protocol.
class AgentFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SshAgent {
public:
    // Returns once `fd` is ready for `events` (POLLIN, POLLOUT), or after a short pause for
    // events 0; raises to end the wait.
    using Wait = std::function<void(int fd, short events)>;

    explicit SshAgent(Wait wait) : wait_(std::move(wait)) {}
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    // False when nothing takes connections at `socketPath`.
    bool connect(const QByteArray& socketPath);
    // The public key blobs the agent holds, in its order.
    std::vector<QByteArray> identities();
    // The agent's signature of `data` with the key, by `algorithm` ("ssh-ed25519",
    // "rsa-sha2-256", ...): the signature's own bytes, without the algorithm's name. None when
    // the agent refuses or signs by another algorithm.
    std::optional<QByteArray> sign(const QByteArray& keyBlob, const QByteArray& data, const QByteArray& algorithm);

private:
    QByteArray exchange(const QByteArray& request);
    void writeAll(const char* data, std::size_t size);
    void readExactly(char* data, std::size_t size);

    Wait wait_;
    int fd_ = -1;
};

// The algorithm's name in the data a publickey log-in signs (RFC 4252, 7: the session
// identifier, then the request up to the key); empty when the data does not hold one.
QByteArray signedAlgorithm(const QByteArray& data);

} // namespace sftp
