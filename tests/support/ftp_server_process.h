#pragma once
// What the real test FTP servers (real_ftp_server.h, tls_ftp_server.h) are made of: the server's
// child process, the loopback port it listens on, and its working folder (the served root with
// an "upload" folder the guest may write to, the server's log and configuration). The kinds are
// the four servers the real-server tests run against: pyftpdlib and vsftpd installed from
// Debian's packages, proftpd and pure-ftpd unpacked from them by scripts/test-servers.sh. The destructor
// stops the server and removes the folder.
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <sys/types.h>

class FtpServerProcess {
public:
    enum class Kind { Pyftpdlib, Vsftpd, Proftpd, PureFtpd };
    // "pyftpdlib", "vsftpd", "proftpd", "pure-ftpd".
    static const char* kindName(Kind kind);

    static constexpr const char* kGuestUser = "Anonymous";
    static constexpr const char* kGuestPassword = "Guestpass";

    virtual ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess&) = delete;
    FtpServerProcess& operator=(const FtpServerProcess&) = delete;

    // Stops the server (its whole process group); called by the destructor too.
    void stop();

    Kind kind() const { return kind_; }
    QString name() const { return QString::fromLatin1(kindName(kind_)); }
    quint16 port() const { return port_; }
    QString rootDir() const;                                           // served as "/"
    QString uploadDir() const;                                         // where uploads land on disk
    QString uploadFolder() const { return QStringLiteral("/upload"); } // its remote name

protected:
    // The working folder is made under the system's temporary folder from `folderPattern`
    // (QTemporaryDir's "XXXXXX" form), readable by servers that drop their privileges.
    FtpServerProcess(Kind kind, const QString& folderPattern);

    // The working folder, and a file in it.
    QString workDir() const { return dir_.path(); }
    QString inFolder(const QString& name) const;

    // Writes the server's configuration for `port` and gives the command line that runs it;
    // nothing, with the reason in *whyNot, when the server cannot run here.
    using Command = std::function<std::optional<std::vector<std::string>>(quint16 port, QString* whyNot)>;
    // Runs `command`'s server on a free port of `address` (inside `networkNamespace` when it is
    // not empty, on kNamespacePort there) with its output in server.log, and waits until it
    // listens there itself: a port taken meanwhile by another program is replaced by a new one
    // (server_process::startListening). Sets pid_ and port_. False, with the reason in *whyNot,
    // when the server cannot run here; a server that fails to start throws with `output()`.
    bool startOnFreePort(const QString& address, const QString& networkNamespace, const Command& command,
                         const std::function<QString()>& output, QString* whyNot);
    static constexpr quint16 kNamespacePort = 2121;

    pid_t pid_ = -1;
    quint16 port_ = 0;

private:
    Kind kind_;
    QTemporaryDir dir_;
};

// Names the server in test names and messages.
inline void PrintTo(FtpServerProcess::Kind kind, std::ostream* os)
{
    *os << FtpServerProcess::kindName(kind);
}

// Names a test parameter that is a server kind: "pyftpdlib", "vsftpd", "proftpd", "pureftpd"
// (test names allow no "-").
struct ServerKindName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        std::string name = FtpServerProcess::kindName(info.param);
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    }
};

// The four real servers every real-server case runs against, unless the instantiation says why
// a server does not apply.
inline std::vector<FtpServerProcess::Kind> everyServerKind()
{
    using Kind = FtpServerProcess::Kind;
    return {Kind::Pyftpdlib, Kind::Vsftpd, Kind::Proftpd, Kind::PureFtpd};
}
