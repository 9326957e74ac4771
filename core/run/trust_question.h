#pragma once
// The question put to the user about a server whose certificate or host key could not be
// checked: the server, the fingerprint, why it could not be checked and what else is known of
// the key (a certificate's owner, issuer and validity in GMT; a host key's type), with the answers
// "trust for this run", "trust and remember" and cancel. The question is the window's own and
// speaks Russian throughout; the log keeps the transports' English lines.
#include "core/run/run_view.h"
#include "platform/transport/upload_transport.h"

namespace trust_question {

RunQuestion about(const UnknownServer& server);
// The answer the user gave to about()'s question.
TrustAnswer answerFor(int answer);

} // namespace trust_question
