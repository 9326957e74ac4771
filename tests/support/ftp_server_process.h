#pragma once
// What the real test FTP servers (real_ftp_server.h, tls_ftp_server.h) are made of: the server's
// child process, the loopback port it listens on, and its working folder (the served root with
// an "upload" folder the guest may write to, the server's log and configuration). The destructor
// stops the server and removes the folder.
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <ostream>
#include <sys/types.h>

class FtpServerProcess {
public:
    enum class Kind { Pyftpdlib, Vsftpd };

    static constexpr const char* kGuestUser = "Anonymous";
    static constexpr const char* kGuestPassword = "Guestpass";

    virtual ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess&) = delete;
    FtpServerProcess& operator=(const FtpServerProcess&) = delete;

    // Stops the server (its whole process group); called by the destructor too.
    void stop();

    Kind kind() const { return kind_; }
    QString name() const; // "pyftpdlib" or "vsftpd"
    quint16 port() const { return port_; }
    QString rootDir() const;                                           // served as "/"
    QString uploadDir() const;                                         // where uploads land on disk
    QString uploadFolder() const { return QStringLiteral("/upload"); } // its remote name

protected:
    // The working folder is made under the system's temporary folder from `folderPattern`
    // (QTemporaryDir's "XXXXXX" form), readable by servers that drop their privileges.
    FtpServerProcess(Kind kind, const QString& folderPattern);

    // A file in the working folder.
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
    *os << (kind == FtpServerProcess::Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd");
}
