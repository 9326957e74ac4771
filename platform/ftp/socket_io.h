#pragma once
// Blocking-style socket I/O built on SlicedIo: the socket is in non-blocking mode, so a read or
// write is tried at once and only when the kernel is not ready does the caller wait, in slices,
// for readiness. This keeps a bulk transfer to one system call per piece in the common case.
// Failures are raised as the family's exceptions.
#include "platform/transport/sliced_io.h"

#include <asio/ip/tcp.hpp>

#include <cstddef>

namespace ftp {

enum class IoDirection { Read, Write };

// The kernel is not ready yet: wait for readiness and try again.
bool isWouldBlock(const asio::error_code& error);

// Waits until the socket can be read or written. A passed deadline raises EIdReadTimeout or
// EIdWriteTimeout; an abort raises EIdConnClosedGracefully.
void awaitReady(SlicedIo& io, asio::ip::tcp::socket& socket, IoDirection direction, SlicedIo::Clock::time_point deadline);

// Writes every byte, waiting as needed; the deadline covers the whole call.
void writeAll(SlicedIo& io, asio::ip::tcp::socket& socket, const char* data, std::size_t size,
              SlicedIo::Clock::time_point deadline);

// Reads what is available (at least one byte), waiting as needed. The server's close raises
// EIdConnClosedGracefully.
std::size_t readSome(SlicedIo& io, asio::ip::tcp::socket& socket, char* buffer, std::size_t capacity,
                     SlicedIo::Clock::time_point deadline);

} // namespace ftp
