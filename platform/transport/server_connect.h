#pragma once
// The name lookup and the TCP connect both transports make, on SlicedIo: each ends on its
// deadline (EIdConnectTimeout) and on the io's abort check (EIdConnClosedGracefully) within one
// slice, however long the system's resolver or the network takes. A lookup given up that way
// finishes on the resolver's own thread; its late result is dropped.
#include "platform/transport/host_port.h"
#include "platform/transport/sliced_io.h"

#include <QString>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <vector>

namespace transport {

// The addresses of target.host in the resolver's order; a numeric address as it is, without a
// lookup. `resolving` is called just before a name is looked up. A failed lookup raises the
// socket failure (EIdSocketError with 11001..11004).
std::vector<asio::ip::tcp::endpoint> lookUpServer(SlicedIo& io, asio::ip::tcp::resolver& resolver,
                                                  const HostAndPort& target, SlicedIo::Clock::time_point deadline,
                                                  const std::function<void()>& resolving);

// A socket on io's context connected to the first candidate that takes the connection, all
// within the one deadline; `connecting` is called before each try. None: the last one's socket
// failure.
asio::ip::tcp::socket connectToFirst(SlicedIo& io, const std::vector<asio::ip::tcp::endpoint>& candidates,
                                     SlicedIo::Clock::time_point deadline,
                                     const std::function<void(const asio::ip::tcp::endpoint&)>& connecting);

// An address as the status texts show it ("192.0.2.7", "2001:db8::7").
QString addressText(const asio::ip::address& address);

} // namespace transport
