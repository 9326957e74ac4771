#pragma once
// The run-time I/O error: file routines raise it at the failing step with a short English
// text chosen by its code, so a user sees the same text for the same cause on every platform.
#include "platform/errors/exception.h"

class EInOutError : public Exception {
public:
    explicit EInOutError(int code) : Exception(textFor(code)), ErrorCode(code) {}
    const int ErrorCode;

    // 2 "File not found", 3 "Invalid filename", 4 "Too many open files", 5 "File access denied",
    // 100 "Read beyond end of file", 101 "Disk full", 106 "Invalid numeric input",
    // any other code "I/O error <code>".
    static QString textFor(int code);
};

namespace errors {

// Maps a system error number (errno) to the run-time I/O error code. On Windows the number is
// GetLastError's code, which already is the run-time code and passes unchanged.
int ioErrorCodeFromErrno(int errnoValue);

// Throws EInOutError for the given errno value (GetLastError's code on Windows).
[[noreturn]] void raiseInOutError(int errnoValue);

} // namespace errors
