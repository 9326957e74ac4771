#pragma once
// libsodium must be set up once before its random numbers or ciphers are used.

namespace secret {

// Throws ESecretStoreError when the library cannot start.
void ensureSodiumReady();

} // namespace secret
