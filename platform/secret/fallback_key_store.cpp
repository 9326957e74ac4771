#include "platform/secret/fallback_key_store.h"

FallbackKeyStore::FallbackKeyStore(std::unique_ptr<KeyStore> preferred, std::unique_ptr<KeyStore> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback))
{
}

SecretKey FallbackKeyStore::currentKey()
{
    try {
        return preferred_->currentKey();
    } catch (const ESecretStoreUnavailable&) {
        // Only a preferred store that is not there at all is stood in for. One that is there but
        // locked or slow raises: a key made in the second store now would protect the password
        // apart from the user's keyring from then on, without the user ever being asked.
        return fallback_->currentKey();
    }
}

std::vector<SecretKey> FallbackKeyStore::knownKeysReporting(QStringList& problems)
{
    std::vector<SecretKey> keys = preferred_->knownKeysReporting(problems);
    for (SecretKey& key : fallback_->knownKeysReporting(problems))
        keys.push_back(std::move(key));
    return keys;
}
