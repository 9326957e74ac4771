#pragma once
// pure-ftpd for the tests: unpacked from Debian's pure-ftpd into build/test-servers
// (scripts/test-servers.sh) and run in the foreground as root with command-line options only.
//
// pure-ftpd's own anonymous account always serves the home folder of the system user "ftp",
// not a folder of the test's choosing. The guest "Anonymous" / "Guestpass" is therefore a virtual
// user of pure-ftpd's own password database (made with pure-pw in the working folder), run as
// "ftp" and chrooted to the served root; anonymous log-ins themselves are off (-E). Its
// greeting is a multi-line 220 reply.
#include "support/unpacked_server_setup.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// Prepares the root and the password database and gives the command line that runs the server.
// Nothing, with the reason in *whyNot, when pure-ftpd cannot run here (not root, no "ftp" user,
// the unpacked package missing).
std::optional<std::vector<std::string>> pureFtpdCommand(const UnpackedServerSetup& setup, QString* whyNot);
