#pragma once
// Checking a stored copy by its checksum: which checksum the server can tell (FEAT, once per
// connection, and OPTS HASH where its current algorithm is not the one wanted), and asking for
// the checksum of a stored file with a wait that allows for the file's size. The texts and the
// order of the commands are those of id_ftp.h.
#include "platform/ftp/client_options.h"
#include "platform/ftp/file_checksum.h"
#include "platform/transport/upload_transport.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class FtpDialogue;
class FtpSession;

class FtpCheck {
public:
    FtpCheck(const ftp::ClientOptions& options, FtpDialogue& dialogue, FtpSession& session);

    std::optional<ftp::ChecksumMethod> method();
    RemoteChecksum remoteChecksum(const QString& remoteName, const ftp::ChecksumMethod& method, qint64 size);

private:
    std::optional<ftp::ChecksumMethod> chooseMethod();

    const ftp::ClientOptions& options_;
    FtpDialogue& dialogue_;
    FtpSession& session_;
    // The connection whose features method_ holds.
    std::optional<unsigned> askedOn_;
    std::optional<ftp::ChecksumMethod> method_;
};
