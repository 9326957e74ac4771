#pragma once
// The FTP client as the send run's transport. The client's own settings (deadlines, the
// interrupt grace) stay reachable through client().
#include "platform/ftp/id_ftp.h"
#include "platform/transport/upload_transport.h"

class FtpTransport : public UploadTransport {
public:
    FtpTransport();

    TIdFTP& client() { return ftp_; }

    void setObserver(TransportObserver* observer) override;
    void connectAndLogIn(const ServerLogin& login) override;
    bool connected() override { return ftp_.Connected(); }
    void changeFolder(const QString& folder) override { ftp_.ChangeDir(folder); }
    qint64 remoteSize(const QString& remoteName) override { return ftp_.Size(remoteName); }
    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp) override
    {
        ftp_.Put(localPath, remoteName, false, restartAt, resumeStamp);
    }
    qint64 lastPosition() const override { return ftp_.LastPosition(); }
    // The bytes written to the data connection: those the store counts anyway.
    qint64 lastPositionSent() const override { return ftp_.LastPosition(); }
    bool lastStoreCutShort() const override { return ftp_.LastTransferAborted(); }
    bool lastResumeRefused() const override { return ftp_.LastResumeRefused(); }
    QString lastStoredName() const override { return ftp_.LastStoredName(); }
    bool computeChecksums(bool wanted) override;
    std::optional<FileChecksum> lastChecksum() const override { return ftp_.LastChecksum(); }
    RemoteChecksum remoteChecksum(const QString& remoteName, qint64 size) override;
    bool inPassiveMode() const override { return ftp_.InPassiveMode(); }
    void disconnect() override { ftp_.Disconnect(); }
    void requestStop() override { ftp_.RequestStop(); }
    void forgetStop() override { ftp_.ForgetStop(); }

private:
    TIdFTP ftp_;
    TransportObserver* observer_ = nullptr;
    // How the stores' copies are checked, while stores compute a checksum.
    std::optional<ftp::ChecksumMethod> checksum_;
};
