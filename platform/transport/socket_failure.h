#pragma once
// Turns an Asio error into the family's exception: the end of the stream is the server's
// graceful close, system errors keep their errno, name-lookup failures get 11001..11004.
#include <asio/error_code.hpp>

namespace transport {

[[noreturn]] void raiseSocketFailure(const asio::error_code& error);

} // namespace transport
