#pragma once
// The send loop of a store: the local file from a given offset onto the data connection's
// stream, read in large chunks and written in pieces of at most 32 KiB, with the progress
// callbacks after each piece and a stop check before each one.
#include "platform/ftp/byte_stream.h"
#include "platform/ftp/client_options.h"
#include "platform/ftp/file_checksum.h"
#include "platform/transport/upload_transport.h"

#include <QtGlobal>

#include <optional>
#include <vector>

class LocalFile;
class StopState;

class FileSender {
public:
    static constexpr std::size_t kPieceSize = 32768;

    FileSender(const ftp::ClientOptions& options, TransportObserver& observer, StopState& stops)
        : options_(options), observer_(observer), stops_(stops)
    {
    }

    // transferBegun() with the whole size, then the bytes from `restartAt` on, transferProgress()
    // with the position in the whole file after each piece. A stop asked for meanwhile aborts the
    // transfer ("Connection Closed Gracefully.").
    void send(ByteStream& stream, LocalFile& file, qint64 restartAt);

    // The file position the writes reached, also after send() raised.
    qint64 position() const { return position_; }
    // A new send: no checksum yet.
    void startAt(qint64 position)
    {
        position_ = position;
        checksum_.reset();
    }

    // With ChecksumWhileSending set, a send from the file's first byte computes that checksum
    // of the bytes it writes, which checksum() gives once the whole file went.
    const std::optional<FileChecksum>& checksum() const { return checksum_; }

private:
    const ftp::ClientOptions& options_;
    TransportObserver& observer_;
    StopState& stops_;
    std::vector<char> fileBuffer_;
    qint64 position_ = 0;
    std::optional<FileChecksum> checksum_;
};
