#pragma once
// What the tests ask of a server unpacked into build/test-servers (proftpd_setup.h,
// pure_ftpd_setup.h): where it works and serves, where it listens, and how strict it is.
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct UnpackedServerSetup {
    QString workDir; // configuration, logs, password database, pid file
    QString rootDir; // served as "/", with an "upload" folder
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    bool guest = true;
    bool activeMode = true;         // false: PORT and EPRT are refused (pure-ftpd cannot do that)
    bool allowStoreRestart = false; // proftpd: true accepts REST before STOR/APPE
    bool anyPortAddress = false;    // proftpd: PORT may name another address than the client's
    QStringList refusedFolders;     // under the root, nobody may enter them
    int maxConnectionsPerClient = 0; // connections one client address may hold at once; 0: no limit
    // TLS required for the log-in and every transfer when set (PEM files).
    QString certificateFile;
    QString keyFile;
    // proftpd's TLSProtocol value ("TLSv1.2"); empty: proftpd's default (TLS 1.2 and 1.3).
    QString tlsProtocol;
};
