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
