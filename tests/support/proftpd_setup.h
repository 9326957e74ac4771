#pragma once
// proftpd for the tests: unpacked from Debian's proftpd-core and proftpd-mod-crypto into
// build/test-servers (scripts/test-servers.sh), run in the foreground (-n) as root with a
// configuration written into the server's working folder. Nothing outside that folder is
// written: scoreboard, pid file, logs and the delay table live there too.
//
// The guest "Anonymous" (any password, "Guestpass" in the tests) is proftpd's anonymous account,
// run as the system user "ftp" and chrooted to the served root; it may write to "upload" only.
// proftpd's own defaults stay as they are where the tests rely on a strict server: REST before
// STOR is refused (AllowStoreRestart off) unless asked for, and a TLS data connection must
// resume the control connection's session (TLSOptions without NoSessionReuseRequired).
#include "support/unpacked_server_setup.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// Prepares the root for proftpd's guest (the upload folder belongs to "ftp", refused folders to
// root with mode 0700), writes proftpd.conf into workDir and gives the command line that runs
// the server. Nothing, with the reason in *whyNot, when proftpd cannot run here (not root, no
// "ftp" user, the unpacked package missing).
std::optional<std::vector<std::string>> proftpdCommand(const UnpackedServerSetup& setup, QString* whyNot);

// proftpd's command log in workDir: one line "COMMAND <command line>" per command of every
// session (PASS shows as "PASS (hidden)"), the TLS module's log, and proftpd's own log.
QString proftpdCommandLog(const QString& workDir);
QString proftpdTlsLog(const QString& workDir);
QString proftpdSystemLog(const QString& workDir);
