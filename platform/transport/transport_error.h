#pragma once
// The failures a transport reports: each Message() is the exact text the log shows.
#include "platform/errors/exception.h"

class TransportError : public Exception {
public:
    using Exception::Exception;
    // True when the server's identity was refused (a certificate or host key the user did not
    // trust, or one that differs from the trusted one): trying again cannot help, so the run
    // ends whatever the retry check box says.
    virtual bool serverRefused() const { return false; }
    // True when the server refused a connection because the client (or the account) holds as
    // many as it allows: a refusal of one more connection, not a fault of this one.
    virtual bool connectionLimit() const { return false; }
};
