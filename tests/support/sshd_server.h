#pragma once
// OpenSSH's sshd (Debian package openssh-server), started for one test or benchmark on a free
// loopback port and stopped by the destructor. Everything is its own: a configuration, an
// ed25519 host key, an authorized client key, and a login folder (served by internal-sftp with
// "-d") holding "upload", which the test account may write, and "refused", which it may not.
// The system service is never touched.
//
// The test account "tervasksftp" (no shell, no home, password()) is made once, before the tests
// that need it, by the CTest fixture SftpAccount (prepareAccount()). sshd runs only as root:
// without root, start() returns nullptr with the reason and the test skips. A server that ends
// at start, or any other fault of the fixture, throws std::runtime_error: the test fails. sshd is
// ready once its own process listens on its port; a port another program took meanwhile is
// replaced by a new one (server_process::startListening).
//
//     QString whyNot;
//     auto server = SshdServer::start({}, &whyNot);
//     if (!server)
//         GTEST_SKIP() << whyNot.toStdString();
#include "support/sftp_test_server.h"

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/types.h>

#include <memory>

class SshdServer : public SftpTestServer {
public:
    struct Options {
        // 127.0.0.1 by default; "::1" for IPv6.
        QString listenAddress = QStringLiteral("127.0.0.1");
        // Also an ECDSA (nistp256) host key: the server then holds two and shows the one the
        // client asks for first.
        bool ecdsaHostKey = false;
    };

    static constexpr const char* kSshd = "/usr/sbin/sshd";
    static constexpr const char* kSshKeygen = sftp_test::kSshKeygen;

    static std::unique_ptr<SshdServer> start(const Options& options, QString* whyNot);
    // Makes the test account where it is missing and gives it password() where it has another;
    // another process doing the same at the same moment is no fault. Root only; throws
    // std::runtime_error when it cannot.
    static void prepareAccount();
    ~SshdServer() override;
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    Kind kind() const override { return Kind::Sshd; }
    quint16 port() const override { return port_; }
    QString address() const override { return options_.listenAddress; }
    QString fingerprint() const override { return fingerprint_; }
    // With Options::ecdsaHostKey: the ECDSA host key's fingerprint, a known_hosts line for it, and
    // one for this server with another ECDSA key.
    QString ecdsaFingerprint() const { return ecdsaFingerprint_; }
    QString ecdsaKnownHostsLine() const;
    QString otherEcdsaKnownHostsLine() const;
    QString knownHostsLine() const override;
    QString otherKeyKnownHostsLine() const override;

    QString rootDir() const override { return root_.path(); }
    // A folder holding id_ed25519 (no passphrase), the key sshd authorizes for the account.
    QString clientKeyFolder() const;
    // Its public key file.
    QString clientPublicKey() const;
    // A folder with an ed25519 key sshd does not authorize.
    QString strangerKeyFolder() const;

    // What sshd printed so far (its -e log).
    QString output() const override;
    bool sawLogInAttempt() const override;

private:
    SshdServer() = default;
    void launch(const Options& options);

    Options options_;
    QTemporaryDir root_;    // the login folder: root's, 0755
    QTemporaryDir config_;  // configuration, keys, log
    quint16 port_ = 0;
    pid_t pid_ = -1;
    QString fingerprint_;
    QString hostPublicKey_;
    QString otherPublicKey_;
    QString ecdsaFingerprint_;
    QString ecdsaPublicKey_;
    QString otherEcdsaPublicKey_;
};
