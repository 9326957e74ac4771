#pragma once
// Windows: the user's key kept in a file under the user's application-data folder, sealed by
// the data-protection service (CryptProtectData), so only the same user account on the same
// machine can unseal it.
#include <QtGlobal>
#ifdef Q_OS_WIN

#include "platform/secret/key_store.h"

#include <QString>

class DpapiKeyStore : public KeyStore {
public:
    explicit DpapiKeyStore(QString directory);

    SecretKey currentKey() override;
    std::vector<SecretKey> knownKeysReporting(QStringList& problems) override;

private:
    QString keyFilePath() const;
    std::optional<SecretKey> unsealExisting(bool* present) const;

    QString directory_;
};

#endif // Q_OS_WIN
