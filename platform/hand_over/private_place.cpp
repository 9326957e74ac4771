#include "platform/hand_over/private_place.h"

#include <QDir>
#include <QFile>

#include <optional>

#ifdef Q_OS_WIN
#include "platform/windows_api.h"

#include <cstddef>
#include <memory>
#else
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace hand_over {

#ifndef Q_OS_WIN

namespace {

// The path's own status (a symbolic link is not followed); `error` is set when there is none.
std::optional<struct stat> linkStatus(const QString& path, int& error)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    return status;
}

bool isPrivateFolder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 0777) == 0700;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString userKey()
{
    return QString::number(::getuid());
}

Place privatePlace(const QString& runtimeDir, const QString& tempDir)
{
    // The base directory rules ignore a relative value.
    if (QDir::isAbsolutePath(runtimeDir)) {
        int error = 0;
        const std::optional<struct stat> status = linkStatus(runtimeDir, error);
        if (status && isPrivateFolder(*status))
            return {true, runtimeDir, {}};
    }
    const QString folder = QDir(tempDir).filePath(QStringLiteral("tervask-uploader-") + userKey());
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {false, {}, QStringLiteral("cannot make the folder %1: %2").arg(folder, systemError(errno))};
    int error = 0;
    const std::optional<struct stat> status = linkStatus(folder, error);
    if (!status)
        return {false, {}, QStringLiteral("cannot examine the folder %1: %2").arg(folder, systemError(error))};
    if (!S_ISDIR(status->st_mode) || status->st_uid != ::getuid())
        return {false, {}, QStringLiteral("%1 belongs to another user or is not a folder").arg(folder)};
    // Ours but open to others (made so by hand): nothing in it is trusted unchecked anyway.
    if ((status->st_mode & 0777) != 0700) {
        if (::chmod(encoded.constData(), 0700) != 0)
            return {false, {}, QStringLiteral("cannot make the folder %1 private: %2").arg(folder, systemError(errno))};
    }
    return {true, folder, {}};
}

Owner ownerOf(const QString& path)
{
    int error = 0;
    const std::optional<struct stat> status = linkStatus(path, error);
    if (!status)
        return error == ENOENT ? Owner::Nobody : Owner::Other;
    return !S_ISLNK(status->st_mode) && status->st_uid == ::getuid() ? Owner::ThisUser : Owner::Other;
}

bool peerIsThisUser(qintptr socketDescriptor)
{
    const int fd = static_cast<int>(socketDescriptor);
#if defined(Q_OS_LINUX)
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == ::getuid();
#endif
}

#else // Q_OS_WIN

QString userKey()
{
    return qEnvironmentVariable("USERNAME");
}

Place privatePlace(const QString&, const QString&)
{
    return {true, {}, {}};
}

// The lock lies in the user's own temporary folder, and a pipe is no file: who serves a pipe
// is checked on each connection instead (peerIsThisUser).
Owner ownerOf(const QString&)
{
    return Owner::Nobody;
}

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The process's token user (TOKEN_USER and the SID it points into, in one buffer), or nothing
// when the token cannot be read.
std::unique_ptr<std::byte[]> tokenUserOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return nullptr;
    const OwnedHandle ownedToken(token);
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER
        || size < sizeof(TOKEN_USER))
        return nullptr;
    // new[] aligns the buffer for TOKEN_USER.
    auto buffer = std::make_unique<std::byte[]>(size);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        return nullptr;
    return buffer;
}

// Whether the process runs as the user this process runs as; a process that cannot be opened
// or whose token cannot be read does not.
bool runsAsThisUser(ULONG processId)
{
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return false;
    const std::unique_ptr<std::byte[]> theirs = tokenUserOf(process.get());
    const std::unique_ptr<std::byte[]> ours = tokenUserOf(GetCurrentProcess());
    if (!theirs || !ours)
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.get())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.get())->User.Sid)
        != FALSE;
}

} // namespace

// Pipe names are one name space for every user of the machine: another user may have made the
// pipe before the window did and would then receive the paths. The descriptor of a local socket
// is its pipe's handle; the process at the other end is the server for a client end and the
// client for a server end.
bool peerIsThisUser(qintptr socketDescriptor)
{
    const auto pipe = reinterpret_cast<HANDLE>(socketDescriptor);
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return false;
    ULONG peer = 0;
    const BOOL known = (flags & PIPE_SERVER_END) != 0 ? GetNamedPipeClientProcessId(pipe, &peer)
                                                      : GetNamedPipeServerProcessId(pipe, &peer);
    return known && runsAsThisUser(peer);
}

#endif

Place privatePlaceForThisProcess()
{
    return privatePlace(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

} // namespace hand_over
