/*
 * Fits the FTP client to the transport interface: client events go on to whichever observer is
 * set, the login is copied into the client's settings before it connects, and one checksum method
 * serves both the sum made while sending and the later check of the server's copy.
 */
#include "platform/ftp/ftp_transport.h"

FtpTransport::FtpTransport()
{
    ftp_.OnStatus = [this](TIdFTP*, TIdStatus kind, const QString& text) {
        if (observer_)
            observer_->status(kind, text);
    };
    ftp_.OnWorkBegin = [this](TIdFTP*, TWorkMode, qint64 size) {
        if (observer_)
            observer_->transferBegun(size);
    };
    ftp_.OnWork = [this](TIdFTP*, TWorkMode, qint64 position) {
        if (observer_)
            observer_->transferProgress(position);
    };
    // With no observer there is nobody to ask, so an unknown server is refused.
    ftp_.OnUnknownServer = [this](const UnknownServer& server) {
        return observer_ ? observer_->trustUnknownServer(server) : TrustAnswer::Refuse;
    };
}

void FtpTransport::setObserver(TransportObserver* observer)
{
    observer_ = observer;
}

void FtpTransport::connectAndLogIn(const ServerLogin& login)
{
    ftp_.Host = login.server;
    ftp_.Username = login.user;
    ftp_.Password = login.password;
    ftp_.Passive = login.passive;
    ftp_.Utf8 = login.utf8;
    ftp_.Fingerprint = login.fingerprint;
    ftp_.TrustedServers = login.trustedServers;
    // A method chosen on an earlier connection may not suit this server, so a new login starts
    // without checksums until computeChecksums is called again.
    checksum_.reset();
    ftp_.ChecksumWhileSending.reset();
    ftp_.Connect();
}

bool FtpTransport::computeChecksums(bool wanted)
{
    checksum_ = wanted ? ftp_.ChecksumMethod() : std::nullopt;
    ftp_.ChecksumWhileSending = checksum_ ? std::optional(checksum_->algorithm) : std::nullopt;
    return checksum_.has_value();
}

RemoteChecksum FtpTransport::remoteChecksum(const QString& remoteName, qint64 size)
{
    if (!checksum_)
        return {};
    return ftp_.ServerChecksum(remoteName, *checksum_, size);
}
