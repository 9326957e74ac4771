/*
 * Serves connection 0 from the two public members and higher numbers from per-protocol vectors,
 * which grow on demand and keep their transports for later runs.
 */
#include "app/transport_choice.h"

UploadTransport& ProgramTransports::transportFor(const QString& server, int connection)
{
    const bool sftp = sftp::isSftpServer(server);
    if (connection <= 0)
        return sftp ? static_cast<UploadTransport&>(SFTP) : FTP;
    // Connection 3 maps to index 2; if asked for first, it also creates indexes 0 and 1.
    const auto index = static_cast<std::size_t>(connection - 1);
    if (sftp) {
        while (furtherSftp_.size() <= index) {
            auto further = std::make_unique<SftpTransport>();
            // Set only at creation: later changes to SFTP do not reach entries already made.
            further->ConnectTimeout = SFTP.ConnectTimeout;
            further->ReadTimeout = SFTP.ReadTimeout;
            further->WriteTimeout = SFTP.WriteTimeout;
            further->InterruptGrace = SFTP.InterruptGrace;
            further->knownHostsPath = SFTP.knownHostsPath;
            further->keyFolder = SFTP.keyFolder;
            furtherSftp_.push_back(std::move(further));
        }
        return *furtherSftp_[index];
    }
    while (furtherFtp_.size() <= index) {
        auto further = std::make_unique<TIdFTP>();
        further->Options = FTP.Options;
        // Growth moves only the pointers, so references returned earlier stay valid.
        furtherFtp_.push_back(std::move(further));
    }
    return *furtherFtp_[index];
}

TransportFor ProgramTransports::choice()
{
    return [this](const QString& server, int connection) -> UploadTransport& { return transportFor(server, connection); };
}
