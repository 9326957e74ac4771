#pragma once
// The user's key in a file that only the user may read (mode 0600, in a folder of mode 0700):
// the credential store of last resort where no Secret Service answers. The file appears in one
// step, whole and already private, so no other process sees it empty or with a wider mode.
// POSIX only: on Windows the data-protection store (DpapiKeyStore) keeps the key instead.
#include "platform/secret/key_store.h"

#include <QString>

class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(QString directory);

    QString keyFilePath() const;

    SecretKey currentKey() override;
    std::vector<SecretKey> knownKeysReporting(QStringList& problems) override;

private:
    QString directory_;
};
