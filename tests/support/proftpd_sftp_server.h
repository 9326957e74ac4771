#pragma once
// proftpd's mod_sftp as the tests' second SFTP server: the proftpd unpacked into
// build/test-servers (its mod_sftp.so comes with proftpd-core), run in the foreground as root on
// a free loopback port with a configuration, an ed25519 host key (made with ssh-keygen), logs
// and a password file of its own in a temporary folder. The password file names the SFTP test
// account (SftpTestServer::user(), the system account's own uid and gid) with its password and
// the test's login folder as home, without chroot, so that paths are those sshd serves too; the
// account logs in by password only. The server is ready once its own process listens on its
// port (server_process::startListening).
#include "support/sftp_test_server.h"

#include <QTemporaryDir>

#include <sys/types.h>

#include <memory>

class ProftpdSftpServer : public SftpTestServer {
public:
    struct Options {
        // How many sessions the account may hold at once from one client address; 0: no limit
        // (MaxClientsPerHost). A session beyond it is authenticated and then disconnected
        // ("Maximum connections for host/user reached", SSH reason 12, too many connections).
        int maxConnectionsPerClient = 0;
    };

    // nullptr with the reason when proftpd or its mod_sftp is not unpacked, or not root.
    static std::unique_ptr<ProftpdSftpServer> start(QString* whyNot, const Options& options);
    static std::unique_ptr<ProftpdSftpServer> start(QString* whyNot) { return start(whyNot, Options()); }
    ~ProftpdSftpServer() override;
    ProftpdSftpServer(const ProftpdSftpServer&) = delete;
    ProftpdSftpServer& operator=(const ProftpdSftpServer&) = delete;

    Kind kind() const override { return Kind::ProftpdSftp; }
    quint16 port() const override { return port_; }
    QString address() const override { return QStringLiteral("127.0.0.1"); }
    QString fingerprint() const override { return fingerprint_; }
    QString knownHostsLine() const override;
    QString otherKeyKnownHostsLine() const override;
    QString rootDir() const override { return root_.path(); }
    // proftpd's own log, mod_sftp's log and the command log (one "COMMAND ..." line per SSH
    // request, "USERAUTH_REQUEST <user> password" for a password sent).
    QString output() const override;
    bool sawLogInAttempt() const override;

private:
    ProftpdSftpServer() = default;
    void launch(const QString& binary, const Options& options);

    QTemporaryDir root_;  // the login folder: root's, 0755
    QTemporaryDir work_;  // configuration, keys, logs
    quint16 port_ = 0;
    pid_t pid_ = -1;
    QString fingerprint_;
    QString hostPublicKey_;
    QString otherPublicKey_;
};
