#pragma once
// SFTP (SSH's file transfer) as the send run's transport, on libssh2 over a socket of our own.
// It reports the same statuses as the FTP client at the equivalent steps, so that the log and
// the window treat both alike:
//   connectAndLogIn: "Resolving hostname <host>." (names only), "Connecting to <address>.",
//     "Connected.", the host-key check, the log-in, the SFTP channel, "Connection established";
//     on any failure "Disconnecting.", "Disconnected.", then the raise.
//   store: "Starting FTP transfer", ("Resuming transfer at <N> bytes"), "Transfer complete" on
//     every way out after the start.
//   disconnect: "Disconnecting.", "Disconnected.".
//
// Host keys (platform/sftp/host_key_check.h): the known_hosts file (OpenSSH's format) is read
// before the key exchange, which then asks first for the key types it lists for the server, so
// that a server holding a listed key shows that one. After the exchange and before anything
// secret is sent, the server's key is checked:
//   - a key listed under "@revoked" for the server raises sftp::HostKeyRejected (kKeyRevoked);
//   - any known_hosts entry for the server, of any key type, decides alone: a listed key goes
//     on, any other raises sftp::HostKeyRejected (kKeyDiffers), whatever trustedServers holds;
//   - otherwise ServerLogin::trustedServers (trust key -> "SHA256:...") decides the same way
//     when it lists the server;
//   - a key known to neither asks the observer (trustUnknownServer) and raises the same
//     (kKeyUnknown) when refused.
// None of these rejections asks a question but the last. A known_hosts file that exists but
// cannot be read ends the attempt (sftp::KnownHostsUnreadable). The file is only read, never
// written.
//
// Log-in, as ssh does it without ever asking for a passphrase: the keys of the SSH agent
// (SSH_AUTH_SOCK), then the key files id_ed25519, id_ecdsa, id_rsa without a passphrase in the
// key folder, then the password (password or keyboard-interactive). Refused by all: a message
// containing "Not logged in". The agent is spoken to over a socket of the transport's own
// (platform/sftp/ssh_agent.h), each answer awaited at most ReadTimeout and cut short by a stop;
// an agent that does not answer in time, closes its socket or answers out of turn is left out
// with a status line and the log-in goes on. Keyboard-interactive gives the password only to a
// single prompt that does not show the answer (platform/sftp/keyboard_interactive.h); any other
// prompt set is answered empty, with a status line.
//
// Names and folders travel in UTF-8; the folder given to changeFolder is resolved against the
// log-in folder (or taken as it is when absolute), and names against that folder.
//
// Every wait runs in slices of at most 100 ms with a deadline and ends on a stop: ConnectTimeout
// for the name lookup and the TCP connect (platform/transport/server_connect.h), ReadTimeout for the
// SSH handshake and each reply, WriteTimeout for each stretch of a store without progress
// ("Connect timed out.", "Read timed out.", "Write timed out."). A failure of the connection
// outside connectAndLogIn closes it, reports "Disconnected." and raises; connected() answers
// false afterwards.
//
// The pieces below this face, each in its own file, only raise; this face alone closes the
// connection and reports its end:
//   ssh_socket.*      the TCP connection, its waits and the stop
//   ssh_session.*     the SSH session: handshake, method preferences, failure texts, goodbye
//   host_key_check.*  known_hosts and the verdict on the server's key
//   ssh_log_in.*      the log-in (with ssh_agent.* and keyboard_interactive.*)
//   remote_files.*    the SFTP channel: folders, paths, sizes, opening remote files
//   pipelined_store.* the store with many writes in flight
#include "platform/sftp/host_key_check.h" // sftp::HostKeyRejected and its reasons
#include "platform/transport/upload_transport.h"

#include <QString>

#include <chrono>
#include <memory>

class SftpTransport : public UploadTransport {
public:
    SftpTransport();
    ~SftpTransport() override;
    SftpTransport(const SftpTransport&) = delete;
    SftpTransport& operator=(const SftpTransport&) = delete;

    // A value of zero or less counts as 60 s: no wait is unbounded.
    std::chrono::milliseconds ConnectTimeout{60000}, ReadTimeout{60000}, WriteTimeout{60000};
    // How long a stop outside a data transfer lets the running wait go on.
    std::chrono::milliseconds InterruptGrace{2000};
    // The known_hosts file; empty: $HOME/.ssh/known_hosts of the user running the program.
    QString knownHostsPath;
    // Where the default key files are looked for; empty: $HOME/.ssh.
    QString keyFolder;

    void setObserver(TransportObserver* observer) override;
    void connectAndLogIn(const ServerLogin& login) override;
    bool connected() override;
    void changeFolder(const QString& folder) override;
    qint64 remoteSize(const QString& remoteName) override;
    // An empty remote name cannot ask the server for a unique one as FTP's STOU does: the file
    // is created exclusively under the local file's name, or where that exists under
    // "<base>-1<.ext>", "<base>-2<.ext>", ... Never resumes.
    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp) override;
    // The bytes the server acknowledged (every write before them confirmed), not those sent.
    qint64 lastPosition() const override;
    // The bytes handed to libssh2 as write requests, acknowledged or not. The server carries
    // out one handle's writes in the order they were sent, so its copy after a broken store is
    // the file's first bytes up to somewhere between lastPosition() and this.
    qint64 lastPositionSent() const override;
    // SFTP has no way to say a write arrived cut short: always false.
    bool lastStoreCutShort() const override { return false; }
    bool lastResumeRefused() const override;
    // Stored copies are checked by their size (remoteSize): libssh2 cannot send the
    // "check-file" extension's request, so no checksum is computed.
    bool computeChecksums(bool) override { return false; }
    std::optional<FileChecksum> lastChecksum() const override { return std::nullopt; }
    RemoteChecksum remoteChecksum(const QString&, qint64) override { return {}; }
    // No data connections: always false.
    bool inPassiveMode() const override { return false; }
    void disconnect() override;
    void requestStop() override;
    void forgetStop() override;

    // The remote name a store made for an empty name: always known here.
    QString lastStoredName() const override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

namespace sftp {

// True for a server text the SFTP transport serves ("sftp://...").
bool isSftpServer(const QString& server);

} // namespace sftp
