#pragma once
// What a send run is told when it starts: the window's settings as they stood at the press of
// the send button, and where the run's files go.
#include "core/settings/connection_settings.h"

#include <QString>
#include <QStringList>

#include <chrono>

struct RunSettings {
    // The guest log-in already in place (config::withGuestLogIn).
    ConnectionSettings connection;
    // Retry a failed connection until it succeeds.
    bool retry = false;
    // Where the description files' local copies are made.
    QString tempDir;
    // "setup.ini": its section "trust" holds the servers the user trusts; a server trusted
    // with "Доверять всегда" is added there.
    QString settingsPath;
    // "log.txt", and the log's lines before this run (the run appends its own and saves all).
    QString logPath;
    QStringList logSoFar;
    // The pause between two connection attempts.
    std::chrono::milliseconds retryPause{1000};
};
