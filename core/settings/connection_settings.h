#pragma once
// The connection settings as the settings dialog's fields hold them.
#include <QString>

struct ConnectionSettings {
    QString server;   // Edit3
    QString folder;   // Edit4
    bool guest;       // CheckBox1
    QString name;     // Edit1
    QString password; // Edit2, clear text in memory only
    bool checked;     // CheckBox2, skip items already sent
};

// The default server host of the build, "incoming", guest mode on, "Anonymous", "Guestpass",
// skip-sent off.
ConnectionSettings defaultConnectionSettings();
