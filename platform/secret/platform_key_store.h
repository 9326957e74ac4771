#pragma once
// The platform's own place for the user's key: the Secret Service where one answers, a private
// key file otherwise; on Windows the data-protection service.
#include "platform/secret/key_store.h"

#include <QString>
#include <functional>
#include <memory>

namespace secret {

// $XDG_CONFIG_HOME/tervask-uploader, or ~/.config/tervask-uploader when the variable is unset
// or not an absolute path; on Windows the user's application-data folder.
QString defaultKeyDirectory();

// Reads the environment when called, not before. A store that may have to wait for the user
// (a locked keyring) calls `whileWaiting` between short slices of its wait.
std::unique_ptr<KeyStore> makePlatformKeyStore(std::function<void()> whileWaiting = {});

} // namespace secret
