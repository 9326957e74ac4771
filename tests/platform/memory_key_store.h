#pragma once
// A key store in memory whose reachability a test switches on and off.
#include "platform/secret/key_store.h"

class MemoryKeyStore : public KeyStore {
public:
    bool reachable = true;
    std::optional<SecretKey> key;
    int keysCreated = 0;

    SecretKey currentKey() override
    {
        if (!reachable)
            throw ESecretStoreError(QStringLiteral("unreachable"));
        if (!key) {
            key = SecretKey::random();
            ++keysCreated;
        }
        return *key;
    }

    std::vector<SecretKey> knownKeys() override
    {
        if (!reachable || !key)
            return {};
        return {*key};
    }
};
