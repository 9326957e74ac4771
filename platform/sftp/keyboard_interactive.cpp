/*
 * Answers one round of keyboard-interactive prompts, handing the password to a lone hidden prompt
 * and an empty string to everything else.
 */
#include "platform/sftp/keyboard_interactive.h"

#include <cstdlib>
#include <cstring>

namespace sftp {

bool answerPrompts(const QByteArray& password, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses)
{
    const bool passwordAsked = count == 1 && prompts[0].echo == 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray answer = passwordAsked ? password : QByteArray();
        // The extra byte takes QByteArray's terminating zero and keeps malloc from being asked for
        // zero bytes when the answer is empty.
        char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(answer.size()) + 1));
        responses[i].text = copy;
        responses[i].length = 0;
        if (!copy)
            continue;
        std::memcpy(copy, answer.constData(), static_cast<std::size_t>(answer.size()) + 1);
        responses[i].length = static_cast<unsigned>(answer.size());
    }
    return count == 0 || passwordAsked;
}

} // namespace sftp
