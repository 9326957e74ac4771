#pragma once
// The settings file "setup.ini" in the start-up directory, section "main", seven keys the
// program writes and four it only reads ("passive", "utf8", "fingerprint", "verify", set by hand).
// Every load and save goes to the file on disk through TIniFile, one key at a time in a fixed
// order; missing keys load as their defaults and are not written back; the password is written
// only in its protected form and a protected value that cannot be turned back loads as "", with
// the reason beside it, and is kept in the file by a save that does not change the password.
#include "core/settings/connection_settings.h"

#include <QMap>
#include <QString>

#include <optional>

class PasswordProtector;

namespace config {

// startDir joined with "setup.ini" by the platform's own separator.
QString settingsFilePath(const QString& startDir);

// The log line that tells the user the stored password could not be opened, and why.
QString unopenedPasswordNotice(const QString& reason);

// Section "trust" of the settings file: servers the user trusts although their certificate or
// host key could not be checked, one key per server holding its fingerprint. The map's keys are
// trust keys (transport::trustKey(): "host:port", "[v6 address]:port"), whatever spelling the file
// gives them ("Host:22" is "host:22"); of two entries for one server the first counts, and an
// entry that names no host and port is left out. The settings dialog never touches it.
QMap<QString, QString> trustedServers(const QString& settingsPath);
// Adds or replaces one server's entry under its trust key; entries that spell the same server
// otherwise go. A file that cannot be written raises EIniFileException.
void rememberTrustedServer(const QString& settingsPath, const QString& server, const QString& fingerprint);

} // namespace config

class SettingsFile {
public:
    SettingsFile(QString startDir, PasswordProtector& protector);

    const QString& path() const { return path_; }

    struct MainLoad {
        bool repeat;
        ConnectionSettings connection;
        // Why the stored password could not be opened (it then loads as ""); nothing when it
        // opened or was not protected.
        std::optional<QString> passwordFailure;
    };

    // "repeat", "server", "folder", "guest", "Name", "Parol", "checked", in this order, then
    // "passive", "utf8", "fingerprint" and "verify".
    MainLoad loadConnectionAndRepeat() const;
    // The same without "repeat"; the reason a stored password could not be opened goes to
    // `passwordFailure` when one is given.
    ConnectionSettings loadConnection(std::optional<QString>* passwordFailure = nullptr) const;

    // Whether a save writes the password it is given. KeepStored leaves a protected value in the
    // file as it is (it may be one this load could not open, which must not become ""); a value
    // in clear, or none, is written protected as with Write.
    enum class PasswordSave { Write, KeepStored };

    // The seven keys in the load order, each a separate write; the four read-only keys are
    // left as the file holds them. A failing write raises EIniFileException and stops the save
    // there: the keys before it are in the file. A password that cannot be protected raises
    // ESecretStoreError the same way, the stored password left as it was.
    void save(bool repeat, const ConnectionSettings& connection, PasswordSave password = PasswordSave::Write);
    // Only "repeat".
    void saveRepeat(bool repeat);

private:
    QString path_;
    PasswordProtector& protector_;
};
