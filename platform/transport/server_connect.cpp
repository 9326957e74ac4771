#include "platform/transport/server_connect.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"

#include <memory>

using tcp = asio::ip::tcp;

namespace transport {

namespace {

[[noreturn]] void raiseUnfinished(SlicedIo::Outcome outcome)
{
    if (outcome == SlicedIo::Outcome::Aborted)
        throw EIdConnClosedGracefully();
    throw EIdConnectTimeout();
}

} // namespace

std::vector<tcp::endpoint> lookUpServer(SlicedIo& io, tcp::resolver& resolver, const HostAndPort& target,
                                        SlicedIo::Clock::time_point deadline, const std::function<void()>& resolving)
{
    asio::error_code notNumeric;
    const asio::ip::address numeric = asio::ip::make_address(target.host.toStdString(), notNumeric);
    if (!notNumeric)
        return {tcp::endpoint(numeric, target.port)};

    resolving();
    // The results outlive this call: a lookup given up here still completes later.
    auto results = std::make_shared<tcp::resolver::results_type>();
    const SlicedIo::Handler done = io.arm();
    resolver.async_resolve(target.host.toStdString(), std::to_string(target.port), tcp::resolver::numeric_service,
                           [results, done](const asio::error_code& error, tcp::resolver::results_type found) {
                               *results = std::move(found);
                               done(error);
                           });
    const SlicedIo::Outcome outcome = io.wait(deadline);
    if (outcome != SlicedIo::Outcome::Completed) {
        resolver.cancel();
        raiseUnfinished(outcome);
    }
    if (io.result())
        raiseSocketFailure(io.result());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : *results)
        endpoints.push_back(entry.endpoint());
    if (endpoints.empty())
        throw EIdSocketError(socket_error::HostNotFound);
    return endpoints;
}

tcp::socket connectToFirst(SlicedIo& io, const std::vector<tcp::endpoint>& candidates,
                           SlicedIo::Clock::time_point deadline,
                           const std::function<void(const tcp::endpoint&)>& connecting)
{
    asio::error_code lastError = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : candidates) {
        connecting(endpoint);
        tcp::socket attempt(io.context());
        attempt.async_connect(endpoint, io.arm());
        const SlicedIo::Outcome outcome = io.wait(deadline);
        if (outcome != SlicedIo::Outcome::Completed)
            raiseUnfinished(outcome);
        if (!io.result())
            return attempt;
        lastError = io.result();
    }
    raiseSocketFailure(lastError);
}

QString addressText(const asio::ip::address& address)
{
    return QString::fromStdString(address.to_string());
}

} // namespace transport
