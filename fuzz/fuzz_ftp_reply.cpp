// The control connection's reply reading, fed the bytes a server might send: every input ends
// in replies or in a failure of the FTP client's family (an invalid reply, the connection closed),
// never in another exception, a crash or a wait past the deadline. The bytes travel through a
// local socket pair, so the line layer reads them exactly as it reads a server's.
#include "fuzz/fuzz_check.h"
#include "platform/ftp/control_connection.h"
#include "platform/transport/id_exception.h"

#include <asio/ip/tcp.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

void writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        check(n > 0, "writing the input to the socket pair");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The socket pair's buffer must hold the whole input: nothing reads while it is written.
    if (size > 64 * 1024)
        return -1;
    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair");
    int sendBuffer = 256 * 1024;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    writeAll(pair[1], data, size);
    ::shutdown(pair[1], SHUT_WR);

    SlicedIo io;
    ControlConnection connection(io);
    asio::ip::tcp::socket socket(io.context());
    socket.assign(asio::ip::tcp::v4(), pair[0]);
    connection.adopt(std::move(socket));

    const auto deadline = transport::deadlineAfter(std::chrono::seconds(5));
    int replies = 0;
    try {
        for (;;) {
            const FtpReply reply = connection.readReply(deadline);
            check(reply.code >= 0 && reply.code <= 999, "reply code of three digits");
            check(!reply.lines.isEmpty(), "a reply has a line");
            check(reply.text().count(QStringLiteral("\r\n")) >= reply.lines.size(), "a text line per reply line");
            ++replies;
            check(replies <= static_cast<int>(size), "more replies than bytes");
        }
    } catch (const EIdConnClosedGracefully&) {
    } catch (const EIdInvalidReply&) {
    } catch (const EIdException& other) {
        // Any other failure of the family is an answer too, but a deadline means a hang.
        check(dynamic_cast<const EIdTimeout*>(&other) == nullptr, "reading ended at the deadline");
    }
    connection.close();
    ::close(pair[1]);
    return 0;
}
