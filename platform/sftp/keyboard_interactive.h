#pragma once
// Keyboard-interactive log-in (RFC 4256) as the transport answers it: the password goes only to
// a request with a single prompt whose answer is not shown as typed. Any other request gets
// empty answers, so the password never reaches a question that may ask for something else (a
// one-time code, a new password); a request without prompts asks nothing and is answered empty.
#include <QByteArray>

#include <libssh2.h>

namespace sftp {

// Fills libssh2's answers to one request (allocated with malloc, as libssh2 frees them). False
// when prompts were left without the password.
bool answerPrompts(const QByteArray& password, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses);

} // namespace sftp
