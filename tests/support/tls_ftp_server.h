#pragma once
// Real FTP servers that require TLS ("ftpes://"), from Debian's packages, started for one test
// on a free loopback port with a certificate the test made (test_certificates.h), and stopped
// by the destructor:
// - vsftpd: ssl_enable, force_local_logins_ssl, force_local_data_ssl, their guest-account
//   counterparts (the fixture's only account is the guest), require_ssl_reuse (a data
//   connection must resume the control connection's TLS session);
// - pyftpdlib's TLS_FTPHandler (python3-openssl) with TLS required on control and data;
// - proftpd with mod_tls, TLSRequired on and its default TLSOptions: every data connection must
//   resume the control connection's own session (proftpd_setup.h);
// - pure-ftpd with TLS required (-Y 2) (pure_ftpd_setup.h).
//
// All but pure-ftpd (which logs to syslog only) log every command they receive; commands()
// reads that recording back, so a test can check the exact dialogue and that no USER or PASS
// went out before (or without) TLS.
// The guest "Anonymous" / "Guestpass" may write to "/upload" (uploadDir() on disk).
//
// When a server cannot run here (binary or Python module missing, vsftpd not run as root),
// start() returns nullptr and sets *whyNot for GTEST_SKIP(); other problems, a server that ends
// at start among them, throw with the server's own output. A server is ready once its own
// process listens on its port (server_process::listensOn).
#include "support/ftp_server_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class TlsFtpServer : public FtpServerProcess {
public:
    struct Options {
        // Only TLS 1.2 (proftpd's TLSProtocol TLSv1.2; the other fixtures cannot limit it).
        bool tls12Only = false;
    };
    // `certificatePem` and `keyPem` are the server's certificate and key (PEM text).
    static std::unique_ptr<TlsFtpServer> start(Kind kind, const QByteArray& certificatePem, const QByteArray& keyPem,
                                               QString* whyNot, const Options& options);
    static std::unique_ptr<TlsFtpServer> start(Kind kind, const QByteArray& certificatePem, const QByteArray& keyPem,
                                               QString* whyNot);
    // Whether commands() can read anything (pure-ftpd writes no command log here).
    bool logsCommands() const { return kind() != Kind::PureFtpd; }
    // Every command line the server has logged so far, in order, over all sessions (PASS shows
    // as "PASS" followed by the server's mask, never the password). Waits up to 5 s for a
    // command starting with `waitFor` to show up when it is given (logs are written late).
    QStringList commands(const QString& waitFor = QString()) const;
    // The server's whole log, for failure messages.
    QString log() const;

private:
    explicit TlsFtpServer(Kind kind);
    bool launchPyftpdlib(QString* whyNot);
    bool launchVsftpd(QString* whyNot);
    bool launchUnpacked(const Options& options, QString* whyNot);
};
