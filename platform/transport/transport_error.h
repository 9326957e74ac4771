#pragma once
// The failures a transport reports: each Message() is the exact text the log shows.
#include "platform/errors/exception.h"

class TransportError : public Exception {
public:
    using Exception::Exception;
};
