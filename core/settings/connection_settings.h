#pragma once
// The connection settings as the settings dialog's fields hold them, and the connection
// switches that only the settings file sets (the dialog shows no field for them).
#include <QString>

// The files a run may store at once ("connections").
constexpr int kMinConnections = 1;
constexpr int kMaxConnections = 8;

struct ConnectionSettings {
    QString server;   // Edit3
    QString folder;   // Edit4
    bool guest;       // CheckBox1
    QString name;     // Edit1
    QString password; // Edit2, clear text in memory only
    bool checked;     // CheckBox2, skip items already sent
    bool passive = false;    // "passive": passive data connections from the start
    bool utf8 = false;       // "utf8": names and folder in UTF-8 after "OPTS UTF8 ON"
    QString fingerprint{};   // "fingerprint": SHA-256 of a trusted server certificate (TLS)
    bool verify = true;      // "verify": every stored copy checked against the local file
    int connections = 1;     // "connections": files stored at once, each on a connection of its own (1 to 8)
};

namespace config {

// The default server host of the build, "incoming", guest mode on, "Anonymous", "Guestpass",
// skip-sent off; active data connections, Windows-1251 names, no trusted fingerprint, stored
// copies checked.
ConnectionSettings defaultConnectionSettings();

// The settings a run uses: for a guest run the guest's name ("Anonymous") and password
// ("Guestpass") in place of the fields' own.
ConnectionSettings withGuestLogIn(ConnectionSettings settings);

} // namespace config
