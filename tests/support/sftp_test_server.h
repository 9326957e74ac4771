#pragma once
// An SFTP server for one test on a free loopback port, whichever program serves it: OpenSSH's
// sshd (sshd_server.h) or proftpd's mod_sftp (proftpd_sftp_server.h). Both log in the same
// system account, user() with password(), into a login folder of the test's own holding
// "upload", which the account may write, and "refused", which it may not; both have an ed25519
// host key of their own. Real-server tests that apply to both run as a table over Kind.
//
// start() gives nullptr with the reason when the server cannot run here (not root, the program
// missing): the test skips. Any other fault of the fixture throws std::runtime_error.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <ostream>

class SftpTestServer {
public:
    enum class Kind { Sshd, ProftpdSftp };
    friend void PrintTo(Kind kind, std::ostream* os) { *os << kindName(kind); }
    static const char* kindName(Kind kind) { return kind == Kind::Sshd ? "sshd" : "proftpdSftp"; }

    // A server of `kind` with its defaults (sshd's own options: SshdServer::start()).
    static std::unique_ptr<SftpTestServer> start(Kind kind, QString* whyNot);

    static QString user() { return QStringLiteral("tervasksftp"); }
    static QString password() { return QStringLiteral("Sftp-Test-Pass-7"); }
    // password() as `openssl passwd -6 -salt tervasksftp` hashes it (the account's shadow entry).
    static const char* passwordHash();
    static QString uploadFolder() { return QStringLiteral("upload"); }
    static QString refusedFolder() { return QStringLiteral("refused"); }

    virtual ~SftpTestServer() = default;

    virtual Kind kind() const = 0;
    virtual quint16 port() const = 0;
    virtual QString address() const = 0;
    // "sftp://127.0.0.1:<port>" or "sftp://[::1]:<port>", ready for ServerLogin::server.
    QString server() const;
    // The server as the host-key check names it: "127.0.0.1:<port>", "[::1]:<port>".
    QString hostAndPort() const;
    // The ed25519 host key's fingerprint, "SHA256:<base64 without padding>".
    virtual QString fingerprint() const = 0;
    // A known_hosts line for this server ("[127.0.0.1]:<port> ssh-ed25519 AAAA...").
    virtual QString knownHostsLine() const = 0;
    // A known_hosts line for this server's name and port with another ed25519 key.
    virtual QString otherKeyKnownHostsLine() const = 0;

    // The login folder on the local disk (the account's home; no chroot: absolute paths are
    // those of the local disk) and the upload folder in it.
    virtual QString rootDir() const = 0;
    QString uploadDir() const;

    // What the server logged so far.
    virtual QString output() const = 0;
    // Whether its log shows any attempt to authenticate the account (a password or key sent).
    virtual bool sawLogInAttempt() const = 0;
};

// Runs a tool to its end (at most 30 s) and gives its merged output; throws std::runtime_error
// naming the tool and its output when it fails.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {});

namespace sftp_test {
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
// Makes a key pair without passphrase at `path` (ssh-keygen -t `type`) and gives its public key
// "ssh-ed25519 AAAA..." without the comment.
QString makeKey(const QString& path, const QString& type = QStringLiteral("ed25519"));
// "SHA256:..." of a public key file, as ssh-keygen -l gives it.
QString fingerprintOf(const QString& publicKeyPath);
// "[address]:port <public key>"
QString knownHostsLine(const QString& address, quint16 port, const QString& publicKey);
} // namespace sftp_test
