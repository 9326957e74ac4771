#pragma once
// The program's transports, made once and used by every run, and the choice between them: SFTP
// for a server written as "sftp://...", FTP for every other text ("ftp://", "ftpes://", a bare
// host).
//
// This is the one place that knows both protocols. It is a small library of its own beside the
// program's entry rather than part of platform/transport: that library holds the interface the
// run and the windows drive, and must not link the FTP and SFTP code; the windows are handed
// the choice as a TransportFor. The program, the window benchmarks and the window tests that
// talk to a server link this library; nothing else does.
#include "core/run/transport_for.h"
#include "platform/ftp/id_ftp.h"
#include "platform/sftp/sftp_transport.h"

#include <memory>
#include <vector>

class ProgramTransports {
public:
    ProgramTransports() = default;
    ProgramTransports(const ProgramTransports&) = delete;
    ProgramTransports& operator=(const ProgramTransports&) = delete;

    // `connection`: 0 for the first connection of a run (FTP and SFTP below), 1 to 7 for further
    // ones, made when first asked for with the first one's options.
    UploadTransport& transportFor(const QString& server, int connection = 0);
    // transportFor as the windows take it; valid while this object lives.
    TransportFor choice();

    // Reachable for tests that shorten a transport's deadlines.
    TIdFTP FTP;
    SftpTransport SFTP;

private:
    std::vector<std::unique_ptr<TIdFTP>> furtherFtp_;
    std::vector<std::unique_ptr<SftpTransport>> furtherSftp_;
};
