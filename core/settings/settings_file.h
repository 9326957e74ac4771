#pragma once
// The settings file "setup.ini" in the start-up directory, section "main", seven keys the
// program writes and three it only reads ("passive", "utf8", "fingerprint", set by hand).
// Every load and save goes to the file on disk through TIniFile, one key at a time in a fixed
// order; missing keys load as their defaults and are not written back; the password is written
// only in its protected form and a protected value that cannot be turned back loads as "".
#include "core/settings/connection_settings.h"

#include <QString>

class PasswordProtector;

namespace config {

// startDir joined with "setup.ini" by the platform's own separator.
QString settingsFilePath(const QString& startDir);

} // namespace config

class SettingsFile {
public:
    SettingsFile(QString startDir, PasswordProtector& protector);

    const QString& path() const { return path_; }

    struct MainLoad {
        bool repeat;
        ConnectionSettings connection;
    };

    // "repeat", "server", "folder", "guest", "Name", "Parol", "checked", in this order, then
    // "passive", "utf8" and "fingerprint".
    MainLoad loadWithRetry() const;
    // The same without "repeat".
    ConnectionSettings loadConnection() const;

    // The seven keys in the load order, each a separate write; the three read-only keys are
    // left as the file holds them. A failing write raises
    // EIniFileException and stops the save there: the keys before it are in the file.
    void save(bool repeat, const ConnectionSettings& connection);
    // Only "repeat".
    void saveRepeat(bool repeat);

private:
    QString path_;
    PasswordProtector& protector_;
};
