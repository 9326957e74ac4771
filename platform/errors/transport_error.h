#pragma once
// The failures a transport reports, and the base of their connection family. They live with the
// other errors so that the local file a store reads (platform/files) can raise its own failures
// as members of the family without including the transport.
#include "platform/errors/exception.h"

// Any failure of a transport: each Message() is the exact text the log shows.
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

// A failure of a connection, a command or a transfer (platform/transport/id_exception.h names
// them). No message of the family ever contains the log-in password.
class EIdException : public TransportError {
public:
    using TransportError::TransportError;
};
