#include "platform/secret/fallback_key_store.h"

FallbackKeyStore::FallbackKeyStore(std::unique_ptr<KeyStore> preferred, std::unique_ptr<KeyStore> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback))
{
}

SecretKey FallbackKeyStore::currentKey()
{
    try {
        return preferred_->currentKey();
    } catch (const ESecretStoreError&) {
        return fallback_->currentKey();
    }
}

std::vector<SecretKey> FallbackKeyStore::knownKeys()
{
    std::vector<SecretKey> keys = preferred_->knownKeys();
    for (SecretKey& key : fallback_->knownKeys())
        keys.push_back(std::move(key));
    return keys;
}
