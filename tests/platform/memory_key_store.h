#pragma once
// A key store in memory whose reachability a test switches on and off: not there at all
// (`reachable` off), or there but failing with a reason (`failure`: locked, too slow).
#include "platform/secret/key_store.h"

#include <QString>

class MemoryKeyStore : public KeyStore {
public:
    bool reachable = true;
    QString failure; // non-empty: the store is there but answers with this problem
    std::optional<SecretKey> key;
    int keysCreated = 0;
    int asked = 0;

    SecretKey currentKey() override
    {
        ++asked;
        if (!reachable)
            throw ESecretStoreUnavailable(QStringLiteral("unreachable"));
        if (!failure.isEmpty())
            throw ESecretStoreError(failure);
        if (!key) {
            key = SecretKey::random();
            ++keysCreated;
        }
        return *key;
    }

    std::vector<SecretKey> knownKeysReporting(QStringList& problems) override
    {
        ++asked;
        if (!failure.isEmpty()) {
            problems << failure;
            return {};
        }
        if (!reachable || !key)
            return {};
        return {*key};
    }
};
