#pragma once
// The user's key in the desktop's Secret Service (GNOME Keyring, KWallet...), reached through
// libsecret. Where no session bus is known, the bus cannot be reached or no Secret Service runs
// on it, the store is not there (ESecretStoreUnavailable) and stays so for the rest of the
// process, so another store can stand in. A Secret Service that is there but locked (its unlock
// prompt waits for the user) or slow is waited for up to the deadline, every call again, and
// then reported as a failure: it is never given up for good.
// Every wait runs in short slices and calls `whileWaiting` between them, so the caller can keep
// its window responsive; a call made from inside `whileWaiting` fails at once rather than
// nesting a second wait.
#include "platform/secret/key_store.h"

#include <chrono>
#include <functional>
#include <memory>

class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                   std::function<void()> whileWaiting = {});
    ~SecretServiceKeyStore() override;

    SecretKey currentKey() override;
    std::vector<SecretKey> knownKeysReporting(QStringList& problems) override;

    // True when a session bus address is known, without contacting it. Without one, the bus
    // library would try to start a bus of its own; the store skips the attempt instead.
    static bool sessionBusConfigured();

private:
    struct Private;
    std::unique_ptr<Private> private_;
};
