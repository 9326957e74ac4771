#pragma once
// The server's files and folders over the SFTP channel: the log-in folder and the current one,
// the path of a name, a file's attributes, opening and closing a remote file, and a new file under
// a name nothing else holds. Names and folders travel in UTF-8; a folder is resolved against the
// log-in folder (or taken as it is when absolute), a name against the current folder.
//
// A request the server refuses raises SftpStatusError and leaves the connection as it is; any
// other failure lost the link (marked on the socket) and raises.
#include "platform/transport/id_exception.h"
#include "platform/sftp/ssh_session.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <optional>

namespace sftp {

// A request the server answered with a failure status: the connection stays usable.
class SftpStatusError : public EIdException {
public:
    SftpStatusError(unsigned long code, const QString& text) : EIdException(text), code(code) {}
    const unsigned long code;
};

class RemoteFiles {
public:
    explicit RemoteFiles(SshSession& session) : session_(session) {}
    ~RemoteFiles();
    RemoteFiles(const RemoteFiles&) = delete;
    RemoteFiles& operator=(const RemoteFiles&) = delete;

    // Opens the SFTP channel and takes the log-in folder as the current one.
    void start();
    // Closes the channel, within the deadline.
    void closePolitely(Clock::time_point deadline);
    // Lets the channel go without waiting (its socket shut down first: the close fails at once).
    void drop();

    // Makes the folder the current one. Raises EIdException("Cannot change into the folder
    // "<folder>": <reason>") when the server refuses it or it is no folder.
    void changeFolder(const QString& folder);
    // The file's size; -1 when the server does not tell it (no such file, among others).
    qint64 size(const QString& name);
    QByteArray pathOf(const QString& name) const;

    LIBSSH2_SFTP_HANDLE* open(const QByteArray& path, unsigned long flags);
    void close(LIBSSH2_SFTP_HANDLE* handle);
    // Creates a file that was not there: the name itself, then "<base>-1<.ext>", "<base>-2<.ext>",
    // ... The name it got goes to `created`.
    LIBSSH2_SFTP_HANDLE* openUnique(const QString& name, QString& created);

    // A failed request: the server's status (SftpStatusError), otherwise the session's failure.
    [[noreturn]] void fail(int rc);

private:
    QByteArray realPath(const QByteArray& path);
    // The attributes; none when the server refuses (no such file, ...).
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> statOf(const QByteArray& path);

    SshSession& session_;
    LIBSSH2_SFTP* sftp_ = nullptr;
    QByteArray home_;
    QByteArray folder_;
};

} // namespace sftp
