/*
 * Runs SFTP requests through the session's repeat helpers and turns refusals into exceptions.
 * start() has to come first: it opens the channel and fetches the log-in folder, against which
 * relative folders are resolved. File names are joined to the current folder instead, which
 * changeFolder() replaces. Failed requests go to fail(), which separates a server status from a
 * session failure, and openUnique() relies on that status to decide whether another name is worth
 * trying.
 */
#include "platform/sftp/remote_files.h"

#include <vector>

namespace sftp {

namespace {

// Exclusive names tried for a new file before giving up.
constexpr int kUniqueNameTries = 1000;

// The texts of SFTP's status codes (version 3, as OpenSSH speaks it): libssh2 gives the code
// only, never the server's own message.
QString sftpStatusText(unsigned long code)
{
    switch (code) {
    case LIBSSH2_FX_EOF: return QStringLiteral("End of file.");
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH: return QStringLiteral("No such file or folder.");
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT: return QStringLiteral("Operation not permitted.");
    case LIBSSH2_FX_FAILURE: return QStringLiteral("The server could not carry out the request.");
    case LIBSSH2_FX_BAD_MESSAGE: return QStringLiteral("The server took a request for a bad message.");
    case LIBSSH2_FX_OP_UNSUPPORTED: return QStringLiteral("The server does not support the operation.");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return QStringLiteral("The file already exists.");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return QStringLiteral("No space left on the server's disk.");
    case LIBSSH2_FX_QUOTA_EXCEEDED: return QStringLiteral("Quota exceeded.");
    case LIBSSH2_FX_NOT_A_DIRECTORY: return QStringLiteral("Not a folder.");
    default: return QStringLiteral("The server answered with SFTP status %1.").arg(code);
    }
}

// "name.ext" -> "name-3.ext"; a name whose only dot leads it has no extension.
QString numberedName(const QString& name, int n)
{
    // The index is -1 without a dot and 0 for ".profile", so both get the number at the end;
    // "a.tar.gz" with 2 becomes "a.tar-2.gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral("-%1").arg(n);
    return name.left(dot) + QStringLiteral("-%1").arg(n) + name.mid(dot);
}

} // namespace

RemoteFiles::~RemoteFiles()
{
    // Does nothing once the channel is gone; otherwise libssh2 still needs the session, which must
    // outlive this object.
    drop();
}

void RemoteFiles::start()
{
    sftp_ = session_.repeatPointerRead([&] { return libssh2_sftp_init(session_.handle()); });
    if (!sftp_)
        fail(session_.lastErrno());
    // The server resolves "." to an absolute path, which is the log-in folder as long as nothing
    // else has been asked for.
    home_ = realPath(QByteArrayLiteral("."));
    folder_ = home_;
}

void RemoteFiles::closePolitely(Clock::time_point deadline)
{
    if (!sftp_)
        return;
    // If this raises, sftp_ stays set, so drop() can still let the channel go.
    session_.repeat([&] { return libssh2_sftp_shutdown(sftp_); }, deadline, WaitKind::Read);
    sftp_ = nullptr;
}

void RemoteFiles::drop()
{
    if (sftp_) {
        libssh2_sftp_shutdown(sftp_);
        sftp_ = nullptr;
    }
}

void RemoteFiles::fail(int rc)
{
    // libssh2 keeps a status only for a protocol error on an open channel; when start() got no
    // channel, sftp_ is null and the session's error is raised.
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
        const unsigned long code = libssh2_sftp_last_error(sftp_);
        throw SftpStatusError(code, sftpStatusText(code));
    }
    session_.fail();
}

QByteArray RemoteFiles::pathOf(const QString& name) const
{
    const QByteArray bytes = name.toUtf8();
    if (bytes.startsWith('/'))
        return bytes;
    // The test avoids a double slash at the root: "a.txt" gives "/a.txt" in "/" and
    // "/home/u/a.txt" in "/home/u".
    return folder_.endsWith('/') ? folder_ + bytes : folder_ + '/' + bytes;
}

void RemoteFiles::changeFolder(const QString& folder)
{
    const QByteArray bytes = folder.toUtf8();
    // An empty folder means the log-in folder. Relative ones start from home_, not folder_, so
    // asking for "up" twice does not end in "up/up".
    QByteArray wanted = home_;
    if (bytes.startsWith('/'))
        wanted = bytes;
    else if (!bytes.isEmpty())
        wanted = (home_.endsWith('/') ? home_ : home_ + '/') + bytes;
    try {
        const QByteArray real = realPath(wanted);
        const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = statOf(real);
        // statOf() returns none only for a protocol error, so the same code makes fail() raise the
        // status of that very request.
        if (!attributes)
            fail(LIBSSH2_ERROR_SFTP_PROTOCOL);
        // Attributes without permissions cannot show the type, so such a path is accepted as a
        // folder.
        if ((attributes->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(attributes->permissions))
            throw SftpStatusError(LIBSSH2_FX_NOT_A_DIRECTORY, sftpStatusText(LIBSSH2_FX_NOT_A_DIRECTORY));
        // Set last, so a refused change keeps the previous current folder.
        folder_ = real;
    } catch (const SftpStatusError& error) {
        // Some servers (proftpd) answer the path request for a folder that does not exist with
        // end-of-file instead of "no such file"; the user is told what it means.
        const unsigned long code = error.code == LIBSSH2_FX_EOF ? LIBSSH2_FX_NO_SUCH_FILE : error.code;
        throw EIdException(
            QStringLiteral("Cannot change into the folder \"%1\": %2").arg(folder, sftpStatusText(code)));
    }
}

qint64 RemoteFiles::size(const QString& name)
{
    const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = statOf(pathOf(name));
    if (!attributes || !(attributes->flags & LIBSSH2_SFTP_ATTR_SIZE))
        return -1;
    return static_cast<qint64>(attributes->filesize);
}

QByteArray RemoteFiles::realPath(const QByteArray& path)
{
    std::vector<char> target(4096);
    const int rc = session_.repeatRead([&] {
        return libssh2_sftp_symlink_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()), target.data(),
                                       static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
    });
    if (rc < 0)
        fail(rc);
    // A result of zero or more is the path's length, so no terminating zero is looked for.
    return QByteArray(target.data(), rc);
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> RemoteFiles::statOf(const QByteArray& path)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = session_.repeatRead([&] {
        return libssh2_sftp_stat_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                                    &attributes);
    });
    // Covers every refusal, not just a missing file; other errors go on to fail().
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return std::nullopt;
    if (rc != 0)
        fail(rc);
    return attributes;
}

LIBSSH2_SFTP_HANDLE* RemoteFiles::open(const QByteArray& path, unsigned long flags)
{
    LIBSSH2_SFTP_HANDLE* handle = session_.repeatPointerRead([&] {
        return libssh2_sftp_open_ex(sftp_, path.constData(), static_cast<unsigned>(path.size()), flags, 0644,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    // A null handle carries no reason, so the session's last error tells a refusal from another
    // failure.
    if (!handle)
        fail(session_.lastErrno());
    return handle;
}

void RemoteFiles::close(LIBSSH2_SFTP_HANDLE* handle)
{
    const int rc = session_.repeatRead([&] { return libssh2_sftp_close_handle(handle); });
    if (rc != 0)
        fail(rc);
}

// OpenSSH answers an existing name with a plain failure, so a failure counts as "exists" only
// when the name is found afterwards.
LIBSSH2_SFTP_HANDLE* RemoteFiles::openUnique(const QString& name, QString& created)
{
    // With EXCL the server checks and creates in one request, so a file another client creates
    // meanwhile is not overwritten.
    const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
    // Round 0 tries the plain name, so up to 1001 names are tried, the last ending in "-1000"
    // before its extension.
    for (int n = 0; n <= kUniqueNameTries; ++n) {
        const QString candidate = n == 0 ? name : numberedName(name, n);
        try {
            LIBSSH2_SFTP_HANDLE* handle = open(pathOf(candidate), flags);
            created = candidate;
            return handle;
        } catch (const SftpStatusError& error) {
            // The extra stat is spent only on the ambiguous failure. The exception holds its own
            // copy of the code, so that request cannot change it.
            const bool exists = error.code == LIBSSH2_FX_FILE_ALREADY_EXISTS
                || (error.code == LIBSSH2_FX_FAILURE && statOf(pathOf(candidate)).has_value());
            if (!exists)
                throw;
        }
    }
    throw SftpStatusError(LIBSSH2_FX_FILE_ALREADY_EXISTS, sftpStatusText(LIBSSH2_FX_FILE_ALREADY_EXISTS));
}

} // namespace sftp
