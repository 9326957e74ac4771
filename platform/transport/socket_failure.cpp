#include "platform/transport/socket_failure.h"

#include "platform/transport/id_exception.h"

#include <QtGlobal>

#include <asio/error.hpp>

namespace transport {

void raiseSocketFailure(const asio::error_code& error)
{
    if (error == asio::error::eof)
        throw EIdConnClosedGracefully();
#ifdef Q_OS_WIN
    // Asio files name-lookup failures under the system category here, and Winsock already
    // numbers them 11001..11004; telling them apart by category would make every socket
    // error "Host not found.".
    if (error.category() == asio::system_category())
        throw EIdSocketError(error.value());
#else
    if (error.category() == asio::error::get_netdb_category()) {
        switch (error.value()) {
        case asio::error::host_not_found_try_again: throw EIdSocketError(socket_error::TryAgain);
        case asio::error::no_recovery: throw EIdSocketError(socket_error::NoRecovery);
        case asio::error::no_data: throw EIdSocketError(socket_error::NoData);
        default: throw EIdSocketError(socket_error::HostNotFound);
        }
    }
    if (error.category() == asio::error::get_addrinfo_category())
        throw EIdSocketError(socket_error::HostNotFound);
    if (error.category() == asio::system_category())
        throw EIdSocketError(error.value());
#endif
    throw EIdException(QString::fromStdString(error.message()) + QLatin1Char('.'));
}

} // namespace transport
