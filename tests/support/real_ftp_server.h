#pragma once
// Real FTP servers from Debian's packages, started for one test (or one benchmark) on a free
// loopback port and stopped by the destructor:
// - pyftpdlib (python3-pyftpdlib), run by /usr/bin/python3 with tests/support/pyftpd_server.py;
// - vsftpd, with a generated configuration (anonymous upload, standalone, background=NO);
// - proftpd and pure-ftpd, unpacked into build/test-servers (proftpd_setup.h, pure_ftpd_setup.h).
// A server is ready once its own process listens on its port (server_process::listensOn), never
// after a fixed sleep; a port another program took meanwhile is replaced by a new one.
//
// All serve a temporary root folder with an "upload" folder that the guest account
// ("Anonymous" / "Guestpass") may write to: connect, ChangeDir(uploadFolder()), Put. The files
// then lie in uploadDir() on the local disk.
//
// When a server cannot run here (binary or Python module missing, vsftpd not run as root, an
// option this server does not support), start() returns nullptr and sets *whyNot; a test then
// calls GTEST_SKIP() << whyNot. Anything else that goes wrong, a server that ends at start among
// them, throws std::runtime_error with the server's own output: the test fails.
//
//     QString whyNot;
//     auto server = RealFtpServer::start(RealFtpServer::Kind::Vsftpd, {}, &whyNot);
//     if (!server)
//         GTEST_SKIP() << whyNot.toStdString();
#include "support/ftp_server_process.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class RealFtpServer : public FtpServerProcess {
public:
    struct Options {
        // "Anonymous" with the password "Guestpass" may log in and write. Off: no guest at all
        // (vsftpd then refuses every log-in, as it has no other accounts here).
        bool guest = true;
        // One more account with write access to the root (pyftpdlib only).
        QString user;
        QString password;
        // Folders under the root that exist but that nobody may enter: CWD is refused.
        QStringList refusedFolders;
        // False: the server refuses PORT and EPRT (vsftpd's port_enable=NO; pyftpdlib answers
        // "500"), as servers do that cannot connect back to their clients.
        bool activeMode = true;
        // The address the server listens on: 127.0.0.1 by default, "::1" for IPv6, or an
        // address inside `networkNamespace`.
        QString listenAddress = QStringLiteral("127.0.0.1");
        // The name of a network namespace (ip netns) to run the server in; empty: this one.
        QString networkNamespace;
        // proftpd refuses REST before a store by default (AllowStoreRestart off); true lets it
        // accept one as the other servers do. The others ignore it.
        bool allowStoreRestart = false;
        // PORT may name any address, not just the one the control connection comes from
        // (vsftpd's port_promiscuous, proftpd's AllowForeignAddress, pyftpdlib's
        // permit_foreign_addresses), as servers do that then try to connect anywhere. pure-ftpd
        // has no such option.
        bool anyPortAddress = false;
        // How many connections one client may hold at once; 0: no limit. A connection beyond it
        // is refused: at once with 421 (pyftpdlib's max_cons_per_ip, vsftpd's max_per_ip,
        // pure-ftpd's -C, all counted per address), or at the log-in with 530 (proftpd's
        // MaxClientsPerHost).
        int maxConnectionsPerClient = 0;
    };

    static std::unique_ptr<RealFtpServer> start(Kind kind, const Options& options, QString* whyNot);
    static std::unique_ptr<RealFtpServer> startPyftpdlib(const Options& options, QString* whyNot)
    {
        return start(Kind::Pyftpdlib, options, whyNot);
    }
    static std::unique_ptr<RealFtpServer> startVsftpd(const Options& options, QString* whyNot)
    {
        return start(Kind::Vsftpd, options, whyNot);
    }

    QString host() const; // "127.0.0.1:<port>" or "[::1]:<port>", ready for TIdFTP::Host

private:
    explicit RealFtpServer(Kind kind);
    bool launchPyftpdlib(const Options& options, QString* whyNot);
    bool launchVsftpd(const Options& options, QString* whyNot);
    bool launchUnpacked(const Options& options, QString* whyNot);
    QString outputSoFar() const;

    Options options_;
};

// Moves the calling thread into a named network namespace (ip netns) and back at the end of the
// scope; sockets opened meanwhile belong to that namespace. ok() is false when it could not.
class NetworkNamespaceScope {
public:
    explicit NetworkNamespaceScope(const QString& name);
    ~NetworkNamespaceScope();
    NetworkNamespaceScope(const NetworkNamespaceScope&) = delete;
    NetworkNamespaceScope& operator=(const NetworkNamespaceScope&) = delete;
    bool ok() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};
