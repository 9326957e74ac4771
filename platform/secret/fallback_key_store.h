#pragma once
// A preferred key store with a second one behind it: new values use the preferred store's key
// when it is there and the second store's where it is not (ESecretStoreUnavailable); a
// preferred store that is there but locked or failing makes the protection fail instead.
// Earlier values are tried against the keys of both, so a value saved while the preferred store
// was away still reads back.
#include "platform/secret/key_store.h"

#include <memory>

class FallbackKeyStore : public KeyStore {
public:
    FallbackKeyStore(std::unique_ptr<KeyStore> preferred, std::unique_ptr<KeyStore> fallback);

    SecretKey currentKey() override;
    std::vector<SecretKey> knownKeysReporting(QStringList& problems) override;

private:
    std::unique_ptr<KeyStore> preferred_;
    std::unique_ptr<KeyStore> fallback_;
};
