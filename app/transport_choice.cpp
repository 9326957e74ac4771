#include "app/transport_choice.h"

UploadTransport& ProgramTransports::transportFor(const QString& server)
{
    if (sftp::isSftpServer(server))
        return SFTP;
    return FTP;
}

TransportFor ProgramTransports::choice()
{
    return [this](const QString& server) -> UploadTransport& { return transportFor(server); };
}
