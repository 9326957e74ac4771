#pragma once
// The user's key in the desktop's Secret Service (GNOME Keyring, KWallet...), reached through
// libsecret. Every call has a deadline: where no session bus or no Secret Service answers in
// time, the store reports itself unreachable and stays so for the rest of the process, so a
// missing desktop never makes a load or a save hang.
#include "platform/secret/key_store.h"

#include <chrono>
#include <memory>

class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~SecretServiceKeyStore() override;

    SecretKey currentKey() override;
    std::vector<SecretKey> knownKeys() override;

    // True when a session bus address is known, without contacting it. Without one, the bus
    // library would try to start a bus of its own; the store skips the attempt instead.
    static bool sessionBusConfigured();

private:
    struct Private;
    std::unique_ptr<Private> private_;
};
