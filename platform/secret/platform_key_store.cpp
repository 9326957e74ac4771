/*
 * Decides where the user's key is kept: the kind of store is fixed at compile time, the folder is
 * worked out at run time. makePlatformKeyStore passes the folder from defaultKeyDirectory to the
 * store that keeps its data there.
 */
#include "platform/secret/platform_key_store.h"

#include <QDir>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/secret/dpapi_key_store.h"
#include <QStandardPaths>
#else
#include "platform/secret/fallback_key_store.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/secret_service_key_store.h"
#endif

namespace {
const QString kFolderName = QStringLiteral("tervask-uploader");
}

namespace secret {

QString defaultKeyDirectory()
{
#ifdef Q_OS_WIN
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kFolderName);
#else
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value would tie the folder to the working directory, and a start from elsewhere
    // would not find the key again.
    if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome))
        return QDir(configHome).filePath(kFolderName);
    return QDir(QDir::homePath()).filePath(QStringLiteral(".config/") + kFolderName);
#endif
}

std::unique_ptr<KeyStore> makePlatformKeyStore(std::function<void()> whileWaiting)
{
#ifdef Q_OS_WIN
    Q_UNUSED(whileWaiting);
    return std::make_unique<DpapiKeyStore>(defaultKeyDirectory());
#else
    // Only the Secret Service store gets the deadline and the callback; reading a key file
    // involves no wait for the user.
    return std::make_unique<FallbackKeyStore>(
        std::make_unique<SecretServiceKeyStore>(std::chrono::seconds(30), std::move(whileWaiting)),
                                              std::make_unique<FileKeyStore>(defaultKeyDirectory()));
#endif
}

} // namespace secret
