/*
 * Copies a local file to a stream from a given offset, splitting large reads into small writes so
 * that a stop request is acted on between them. The file size is taken once at the start and
 * bounds the loop. The checksum is published only when the loop ends normally.
 */
#include "platform/ftp/file_sender.h"

#include "platform/transport/id_exception.h"
#include "platform/files/local_file.h"
#include "platform/transport/stop_state.h"

#include <algorithm>

namespace {

// The local file is read in large chunks, which are then written piece by piece.
constexpr std::size_t kFileChunkSize = 1024 * 1024;

} // namespace

void FileSender::send(ByteStream& stream, LocalFile& file, qint64 restartAt)
{
    const qint64 size = file.size();
    observer_.transferBegun(size);
    if (fileBuffer_.empty())
        fileBuffer_.resize(kFileChunkSize);

    // An offset past the end becomes the size, so nothing is written.
    qint64 sent = std::clamp<qint64>(restartAt, 0, size);
    if (sent > 0)
        file.seek(sent);
    position_ = sent;
    checksum_.reset();
    // Computed on the bytes as they go out, so the file is read once.
    std::optional<ftp::RunningChecksum> checksum;
    // A digest begun mid-file would lack the bytes before the offset.
    if (options_.ChecksumWhileSending && sent == 0)
        checksum.emplace(*options_.ChecksumWhileSending);
    const StopState::TransferScope transfer(stops_, sent < size);
    while (sent < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<qint64>(kFileChunkSize, size - sent));
        const std::size_t got = file.read(fileBuffer_.data(), wanted);
        // The file ended before the size taken at the start.
        if (got == 0)
            throw EIdNoDataToRead();
        for (std::size_t offset = 0; offset < got; offset += kPieceSize) {
            stops_.actOnRequest();
            stops_.checkAborted();
            const std::size_t piece = std::min(kPieceSize, got - offset);
            stream.writeAll(fileBuffer_.data() + offset, piece, transport::deadlineAfter(options_.WriteTimeout));
            if (checksum)
                checksum->add(fileBuffer_.data() + offset, piece);
            sent += static_cast<qint64>(piece);
            // Moved only after writeAll() returned, so a failed piece is not counted.
            position_ = sent;
            observer_.transferProgress(sent);
        }
    }
    if (checksum)
        checksum_ = FileChecksum{ftp::checksumName(checksum->algorithm()), checksum->finish()};
}
