#pragma once
// An UploadTransport without a network, for the send run's own logic: it keeps the "server's"
// files in memory, reports the statuses, progress and errors a real transport reports, in the
// same order and with the same texts, and is scripted per test:
//
//     FakeTransport fake;
//     fake.refuseFolder(QStringLiteral("incoming"), QStringLiteral("No such folder."));  // once
//     fake.failStoreAt(QStringLiteral("big.bin"), 3 * kMiB);   // the link drops at that byte
//     fake.tellSizes(QStringLiteral("big.bin"), {3 * kMiB});   // what SIZE answers next
//     fake.askTrust(unknownServer);                            // the server cannot be checked
//     fake.atByte(1024, [&] { run->requestStop(); });          // act in the middle of a store
//
// Operations block only as long as the hooks they run; a stop asked for (requestStop(), from
// any thread) ends the store under way at its next 32 KiB and the next connection attempt, as
// the real transports do, until forgetStop(). Every operation is recorded (calls()).
#include "platform/transport/upload_transport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FakeTransport : public UploadTransport {
public:
    // The texts the fake's failures carry, as the FTP transport words them.
    static QString stoppedMessage() { return QStringLiteral("Connection Closed Gracefully."); }
    static QString droppedMessage() { return QStringLiteral("Connection reset by peer."); }
    // The rejection of a server whose identity the user refused.
    static QString refusedServerMessage(const QString& fingerprint)
    {
        return QStringLiteral("The server's TLS certificate was rejected: it is not issued by a trusted authority "
                              "(self-signed certificate). Its SHA-256 fingerprint is %1.")
            .arg(fingerprint);
    }

    // --- the script ----------------------------------------------------------------------------

    // The next connection attempt fails before the log-in with `message` (once per call); with a
    // reply code, as the server's reply (421 or 530: a refusal of one more connection).
    void refuseConnection(const QString& message, int replyCode = 0)
    {
        connectionRefusals_.push_back({message, replyCode});
    }
    // This transport's "server" is `other`'s: both see and write the same files (several
    // connections to one server).
    void shareServerWith(const FakeTransport& other) { server_ = other.server_; }
    // With checks on, stores compute a checksum that the server never answers for: the check
    // makes the connection anew ("checksum <name>" recorded) and reports NoAnswer.
    void neverAnswerChecksums() { checksumsUnanswered_ = true; }
    // The next change into `folder` fails with `message` (once per call); the connection stays.
    void refuseFolder(const QString& folder, const QString& message) { folderRefusals_.push_back({folder, message}); }
    // The next store to `remoteName` breaks once `byte` bytes of the file are handed over (the
    // position in the whole file): the server's copy holds them, the connection is lost and the
    // store raises droppedMessage().
    // (Over the transports that share this one's server, once.)
    void failStoreAt(const QString& remoteName, qint64 byte)
    {
        const std::lock_guard lock(server_->mutex);
        server_->storeFailures.insert(remoteName, byte);
    }
    // The next store to `remoteName` returns but the server says it was cut short (FTP 426).
    void cutStoreShort(const QString& remoteName) { cutShort_.insert(remoteName, true); }
    // What the next remoteSize() calls for `remoteName` answer, one each (-1: the server does not
    // tell), whatever the fake holds; afterwards the size of what it holds (-1: nothing).
    void tellSizes(const QString& remoteName, const QList<qint64>& sizes) { toldSizes_[remoteName] << sizes; }
    // A resumed store of any file is refused: the whole file is stored instead. Otherwise a store
    // goes on from any offset up to what the server's copy holds.
    void refuseResume(bool refuse = true) { refuseResume_ = refuse; }
    // Each connection attempt asks the observer about `server` unless the log-in trusts its
    // fingerprint under its trust key; a refusal raises refusedServerMessage(), serverRefused().
    void askTrust(const UnknownServer& server) { unknownServer_ = server; }
    // Runs `action` once inside the next store, on the calling thread, when `byte` bytes of the
    // file are handed over (a stop pressed in the middle of a file, say).
    void atByte(qint64 byte, std::function<void()> action)
    {
        hookByte_ = byte;
        hook_ = std::move(action);
    }
    // Runs `action` at the start of every connection attempt, before anything else.
    void beforeEachConnect(std::function<void()> action) { beforeConnect_ = std::move(action); }

    // --- what happened -------------------------------------------------------------------------

    // The server's files in the folder they went to: "<folder>/<name>".
    QByteArray file(const QString& folder, const QString& name) const;
    bool hasFile(const QString& folder, const QString& name) const;
    // "connect <server>", "cd <folder>", "size <name>", "store <name> at <offset>",
    // "disconnect", in order.
    QStringList calls() const;
    // The log-in of the last connection attempt.
    ServerLogin lastLogin() const;

    // --- UploadTransport -----------------------------------------------------------------------

    void setObserver(TransportObserver* observer) override { observer_ = observer; }
    void connectAndLogIn(const ServerLogin& login) override;
    bool connected() override { return connected_; }
    void changeFolder(const QString& folder) override;
    qint64 remoteSize(const QString& remoteName) override;
    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp) override;
    bool computeChecksums(bool wanted) override
    {
        computing_ = wanted && checksumsUnanswered_;
        return computing_;
    }
    std::optional<FileChecksum> lastChecksum() const override;
    RemoteChecksum remoteChecksum(const QString& remoteName, qint64 size) override;
    qint64 lastPosition() const override { return lastPosition_; }
    qint64 lastPositionSent() const override { return lastPosition_; }
    bool lastStoreCutShort() const override { return lastCutShort_; }
    bool lastResumeRefused() const override { return lastResumeRefused_; }
    QString lastStoredName() const override { return lastStoredName_; }
    bool inPassiveMode() const override { return false; }
    void disconnect() override;
    void requestStop() override { stop_ = true; }
    void forgetStop() override { stop_ = false; }

    static constexpr qint64 kProgressStep = 32768;

private:
    struct FolderRefusal {
        QString folder;
        QString message;
    };
    struct ConnectionRefusal {
        QString message;
        int replyCode = 0;
    };
    // The "server's" files, shared by the transports of one server.
    struct ServerFiles {
        std::mutex mutex;
        QMap<QString, QByteArray> files;
        QMap<QString, qint64> storeFailures;
    };

    void status(TIdStatus kind, const QString& text);
    void record(const QString& call);
    // Closes the connection as a lost one does.
    void lose();
    [[noreturn]] void fail(const QString& message);
    void endIfStopped();
    QString key(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

    TransportObserver* observer_ = nullptr;
    std::atomic<bool> stop_{false};
    bool connected_ = false;
    QString folder_;

    std::deque<ConnectionRefusal> connectionRefusals_;
    std::deque<FolderRefusal> folderRefusals_;
    QMap<QString, bool> cutShort_;
    QMap<QString, QList<qint64>> toldSizes_;
    bool refuseResume_ = false;
    std::optional<UnknownServer> unknownServer_;
    qint64 hookByte_ = 0;
    std::function<void()> hook_;
    std::function<void()> beforeConnect_;
    bool checksumsUnanswered_ = false;
    bool computing_ = false;

    qint64 lastPosition_ = 0;
    bool lastCutShort_ = false;
    bool lastResumeRefused_ = false;
    QString lastStoredName_;

    // Read by the test's thread after the run, written by the run's.
    mutable std::mutex mutex_;
    std::shared_ptr<ServerFiles> server_ = std::make_shared<ServerFiles>();
    QStringList calls_;
    ServerLogin lastLogin_;
};
