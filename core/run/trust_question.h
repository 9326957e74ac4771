#pragma once
// The question put to the user about a server whose certificate or host key could not be
// checked: the server, the fingerprint and what else is known of the key, with the answers
// "trust for this run", "trust and remember" and cancel.
#include "core/run/run_view.h"
#include "platform/transport/upload_transport.h"

namespace trust_question {

RunQuestion about(const UnknownServer& server);
// The answer the user gave to about()'s question.
TrustAnswer answerFor(int answer);

} // namespace trust_question
