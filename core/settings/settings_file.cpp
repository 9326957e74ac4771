/*
 * Maps the connection settings, the repeat flag and the list of trusted servers to and from an ini
 * file. Both loads end in readConnection, which fills missing keys from one set of defaults; save
 * writes back only a part of what readConnection reads. The methods keep just the path between
 * calls and open the file anew each time, so a load sees what is on disk at that moment. The two
 * trust functions need no SettingsFile: they take the path and work in a section of their own.
 */
#include "core/settings/settings_file.h"

#include "platform/files/files.h"
#include "platform/transport/trust_key.h"
#include "platform/ini/ini_file.h"
#include "platform/secret/password_protector.h"

#include <algorithm>

namespace {

// These strings are the file's format: after a rename, a value stored under the old key is no
// longer found and loads as its default.
const QString kSection = QStringLiteral("main");
const QString kRepeat = QStringLiteral("repeat");
const QString kServer = QStringLiteral("server");
const QString kFolder = QStringLiteral("folder");
const QString kGuest = QStringLiteral("guest");
const QString kName = QStringLiteral("Name");
const QString kPassword = QStringLiteral("Parol");
const QString kChecked = QStringLiteral("checked");
const QString kPassive = QStringLiteral("passive");
const QString kUtf8 = QStringLiteral("utf8");
const QString kFingerprint = QStringLiteral("fingerprint");
const QString kVerify = QStringLiteral("verify");
const QString kConnections = QStringLiteral("connections");
const QString kTrustSection = QStringLiteral("trust");

ConnectionSettings readConnection(const TIniFile& ini, PasswordProtector& protector,
                                  std::optional<QString>* passwordFailure)
{
    const ConnectionSettings defaults = config::defaultConnectionSettings();
    ConnectionSettings loaded;
    loaded.server = ini.ReadString(kSection, kServer, defaults.server);
    loaded.folder = ini.ReadString(kSection, kFolder, defaults.folder);
    loaded.guest = ini.ReadBool(kSection, kGuest, defaults.guest);
    loaded.name = ini.ReadString(kSection, kName, defaults.name);
    // Files of earlier versions hold the password in clear; it loads as it is and the next
    // save protects it.
    PasswordProtector::Opened password = protector.open(ini.ReadString(kSection, kPassword, defaults.password));
    loaded.password = password.password;
    // Assigned on every load, not just on a failure, so a reason left in the caller's variable by
    // an earlier load does not survive.
    if (passwordFailure)
        *passwordFailure = password.failure;
    loaded.checked = ini.ReadBool(kSection, kChecked, defaults.checked);
    // Set only in the file: no save writes them, so every save keeps what the file holds.
    loaded.passive = ini.ReadBool(kSection, kPassive, defaults.passive);
    loaded.utf8 = ini.ReadBool(kSection, kUtf8, defaults.utf8);
    loaded.fingerprint = ini.ReadString(kSection, kFingerprint, defaults.fingerprint);
    loaded.verify = ini.ReadBool(kSection, kVerify, defaults.verify);
    // A number outside the range is pulled to the nearer bound instead of being rejected, and the
    // default passes through the same limits.
    loaded.connections = std::clamp(ini.ReadInteger(kSection, kConnections, defaults.connections),
                                    kMinConnections, kMaxConnections);
    return loaded;
}

} // namespace

namespace config {

QString settingsFilePath(const QString& startDir)
{
    return files::nativeFilePath(startDir, QStringLiteral("setup.ini"));
}

QString unopenedPasswordNotice(const QString& reason)
{
    return QStringLiteral("The saved password could not be opened (%1); type it again in the settings.").arg(reason);
}

QMap<QString, QString> trustedServers(const QString& settingsPath)
{
    QMap<QString, QString> servers;
    for (const auto& [stored, fingerprint] : TIniFile(settingsPath).ReadSectionValues(kTrustSection)) {
        const std::optional<QString> key = transport::trustKeyOf(stored);
        // QMap::insert replaces an existing value, so without the contains check the last spelling
        // would win. With "Host:22" followed by "host:22", the fingerprint of "Host:22" stays.
        if (key && !servers.contains(*key))
            servers.insert(*key, fingerprint);
    }
    return servers;
}

void rememberTrustedServer(const QString& settingsPath, const QString& server, const QString& fingerprint)
{
    // A server that yields no trust key is stored under the text as given.
    const QString key = transport::trustKeyOf(server).value_or(server);
    TIniFile ini(settingsPath);
    // Another spelling of the server left in the file would still be read, and the first one
    // counts.
    for (const auto& entry : ini.ReadSectionValues(kTrustSection)) {
        // For the key "host:22", an entry "Host:22" is deleted, while "host:22" itself is left for
        // the write below to replace. An entry without a trust key gives an empty optional, which
        // equals no string, so it stays.
        if (entry.first != key && transport::trustKeyOf(entry.first) == key)
            ini.DeleteKey(kTrustSection, entry.first);
    }
    ini.WriteString(kTrustSection, key, fingerprint);
}

} // namespace config

// The protector is held by reference and must outlive this object.
SettingsFile::SettingsFile(QString startDir, PasswordProtector& protector)
    : path_(config::settingsFilePath(startDir)), protector_(protector)
{
}

SettingsFile::MainLoad SettingsFile::loadConnectionAndRepeat() const
{
    const TIniFile ini(path_);
    MainLoad load;
    load.repeat = ini.ReadBool(kSection, kRepeat, false);
    load.connection = readConnection(ini, protector_, &load.passwordFailure);
    return load;
}

ConnectionSettings SettingsFile::loadConnection(std::optional<QString>* passwordFailure) const
{
    return readConnection(TIniFile(path_), protector_, passwordFailure);
}

void SettingsFile::save(bool repeat, const ConnectionSettings& connection, PasswordSave password)
{
    TIniFile ini(path_);
    // Under KeepStored, connection.password must still be the real password: when the stored value
    // is in clear, it is what gets protected and written in its place.
    const bool writePassword = password == PasswordSave::Write
        || !PasswordProtector::isProtected(ini.ReadString(kSection, kPassword, QString()));
    ini.WriteBool(kSection, kRepeat, repeat);
    ini.WriteString(kSection, kServer, connection.server);
    ini.WriteString(kSection, kFolder, connection.folder);
    ini.WriteBool(kSection, kGuest, connection.guest);
    ini.WriteString(kSection, kName, connection.name);
    if (writePassword)
        ini.WriteString(kSection, kPassword, protector_.protect(connection.password));
    ini.WriteBool(kSection, kChecked, connection.checked);
}

// Bypasses save, so neither the password key nor the protector is involved.
void SettingsFile::saveRepeat(bool repeat)
{
    TIniFile(path_).WriteBool(kSection, kRepeat, repeat);
}
