/*
 * Runs sodium_init once per process and remembers the outcome, so after a failure every call
 * throws.
 */
#include "platform/secret/sodium_init.h"

#include "platform/secret/key_store.h"

#include <sodium.h>

namespace secret {

void ensureSodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw ESecretStoreError(QStringLiteral("The encryption library could not be started"));
}

} // namespace secret
