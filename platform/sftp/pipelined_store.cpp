#include "platform/sftp/pipelined_store.h"

#include "platform/transport/transfer_status_texts.h"

#include <QFileInfo>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace sftp {

namespace {

// Progress is reported for every 32 KiB handed to the connection, as the FTP client does.
constexpr qint64 kProgressStep = 32768;
// How much of the file may be handed to libssh2 before acknowledgements come back: well above
// the server's channel window (2 MiB for OpenSSH), so that the window, not this buffer, bounds
// the requests in flight.
constexpr std::size_t kInFlight = 4 * 1024 * 1024;
// What one read of the local file takes: a whole number of libssh2's write requests (30000
// bytes each), so that every request but the file's last is full whatever the timing.
constexpr std::size_t kRequestSize = 30000;
constexpr std::size_t kReadPiece = 8 * kRequestSize;

} // namespace

void PipelinedStore::clearResults()
{
    lastPosition_ = 0;
    lastPositionSent_ = 0;
    lastResumeRefused_ = false;
    lastStoredName_.clear();
}

void PipelinedStore::expect(qint64 restartAt, const QString& remoteName)
{
    lastPosition_ = lastPositionSent_ = restartAt > 0 && !remoteName.isEmpty() ? restartAt : 0;
}

void PipelinedStore::send(LocalFile& file, const QString& localPath, const QString& remoteName, qint64 restartAt,
                          const std::optional<LocalFileStamp>& resumeStamp)
{
    const bool unique = remoteName.isEmpty();
    bool resume = restartAt > 0 && !unique;
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    try {
        if (resume) {
            report_.status(ftpTransfer, ftp_status::resumingAt(restartAt));
            if (resumeStamp && !(file.stamp() == *resumeStamp))
                resume = giveUpResume(ftp_status::kLocalFileChanged);
        }
        const QByteArray path = files_.pathOf(remoteName);
        if (unique) {
            handle = files_.openUnique(QFileInfo(localPath).fileName(), lastStoredName_);
        } else if (resume) {
            try {
                handle = files_.open(path, LIBSSH2_FXF_WRITE);
            } catch (const SftpStatusError&) {
                resume = giveUpResume(ftp_status::kResumingRefused);
            }
            // The file may have changed while the server opened its copy.
            if (handle && resumeStamp && !(file.stamp() == *resumeStamp)) {
                files_.close(std::exchange(handle, nullptr));
                resume = giveUpResume(ftp_status::kLocalFileChanged);
            }
        }
        if (!handle)
            handle = files_.open(path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
        const qint64 from = resume ? restartAt : 0;
        lastPosition_ = lastPositionSent_ = from;
        if (from > 0) {
            libssh2_sftp_seek64(handle, static_cast<libssh2_uint64_t>(from));
            file.seek(from);
        }
        report_.transferBegun(file.size());
        {
            const StopState::TransferScope transferring(session_.socket().stop(), true);
            sendFrom(file, handle, from);
        }
        files_.close(std::exchange(handle, nullptr));
    } catch (...) {
        // A handle left open on a working connection is closed so the server lets it go; on a
        // lost one libssh2 drops it with the session.
        if (handle && session_.socket().loss() == SshSocket::Loss::None) {
            try {
                files_.close(handle);
            } catch (...) {
            }
        }
        throw;
    }
}

bool PipelinedStore::giveUpResume(const QString& why)
{
    report_.status(ftpTransfer, why);
    lastResumeRefused_ = true;
    lastPosition_ = lastPositionSent_ = 0;
    return false;
}

void PipelinedStore::reportProgress(qint64 position, qint64& nextReport)
{
    while (nextReport <= position) {
        report_.transferProgress(nextReport);
        nextReport += kProgressStep;
    }
}

// Sends the file from `from` to its end through the handle: what libssh2 acknowledges leaves the
// front of the buffer.
void PipelinedStore::sendFrom(LocalFile& file, LIBSSH2_SFTP_HANDLE* handle, qint64 from)
{
    SshSocket& socket = session_.socket();
    const qint64 size = file.size();
    std::vector<char> buffer(2 * kInFlight);
    std::size_t start = 0;
    std::size_t end = 0;
    qint64& handed = lastPositionSent_;
    handed = from;
    qint64 nextReport = from + kProgressStep;
    auto deadline = socket.writeDeadline();
    while (lastPosition_ < size) {
        socket.checkStop();
        // Tops the buffer up: read pieces go to libssh2 with the next call.
        while (handed < size && end - start < kInFlight) {
            if (end + kReadPiece > buffer.size()) {
                std::memmove(buffer.data(), buffer.data() + start, end - start);
                end -= start;
                start = 0;
            }
            const std::size_t want = static_cast<std::size_t>(
                std::min<qint64>(static_cast<qint64>(std::min(kReadPiece, buffer.size() - end)), size - handed));
            const std::size_t got = file.read(buffer.data() + end, want);
            if (got == 0)
                throw EIdNoDataToRead();
            end += got;
            handed += static_cast<qint64>(got);
        }
        const ssize_t rc = libssh2_sftp_write(handle, buffer.data() + start, end - start);
        // Whatever libssh2 has taken is on its way, acknowledged or not.
        reportProgress(rc >= 0 || rc == LIBSSH2_ERROR_EAGAIN ? handed : lastPosition_, nextReport);
        if (rc > 0) {
            start += static_cast<std::size_t>(rc);
            lastPosition_ += rc;
            deadline = socket.writeDeadline();
            if (start == end)
                start = end = 0;
            continue;
        }
        if (rc == 0)
            session_.wait(deadline, WaitKind::Write, POLLIN);
        else if (rc == LIBSSH2_ERROR_EAGAIN)
            session_.wait(deadline, WaitKind::Write);
        else
            files_.fail(static_cast<int>(rc));
    }
    if (nextReport - kProgressStep < size)
        report_.transferProgress(size);
}

} // namespace sftp
