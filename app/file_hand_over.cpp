#include "app/file_hand_over.h"

#include "core/start/hand_over_message.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A start that connected but does not finish its offer in this time is dropped. Once the window
// has answered kReady it waits for the commit or the end of the connection, however long.
constexpr std::chrono::milliseconds kOfferDeadline{10000};

int milliseconds(const QDeadlineTimer& timer)
{
    return static_cast<int>(timer.remainingTime());
}

// One later start's exchange, as the listening window sees it.
struct Incoming {
    QByteArray received;
    std::optional<QStringList> files;  // the whole offer, held since kReady went out
    bool taken = false;
    bool ended = false;
};

} // namespace

FileHandOver::FileHandOver(const hand_over::Place& place, const QString& startDir, QObject* parent)
    : QObject(parent), place_(place)
{
    const QString name = hand_over::serverName(startDir, hand_over::userKey());
    // Without a folder the name is a pipe's, and the lock goes to the temporary folder.
    const QDir folder(place_.folder.isEmpty() ? QDir::tempPath() : place_.folder);
    serverName_ = place_.folder.isEmpty() ? name : folder.filePath(name);
    lockName_ = folder.filePath(name + QStringLiteral(".lock"));
}

FileHandOver::~FileHandOver() = default;

FileHandOver::Outcome FileHandOver::start(const QStringList& files)
{
    return start(files, hand_over::kAnswerDeadline);
}

FileHandOver::Outcome FileHandOver::start(const QStringList& files, std::chrono::milliseconds deadline)
{
    if (!place_.usable)
        return alone(place_.problem);
    for (const QString& path : {lockName_, serverName_}) {
        if (hand_over::ownerOf(path) == hand_over::Owner::Other)
            return alone(QStringLiteral("%1 belongs to another user").arg(path));
    }
    // Held while deciding, so that of two starts at once one listens and the other finds it.
    QLockFile lock(lockName_);
    lock.setStaleLockTime(0);  // a lock left by a crashed start is recognised by its process id
    const bool locked = lock.tryLock(static_cast<int>(deadline.count()));
    switch (offer(files, deadline)) {
    case Offered::Taken:
        return Outcome::HandedOver;
    case Offered::NoAnswer:
        return Outcome::NoAnswer;
    case Offered::OtherUser:
        return alone(QStringLiteral("the process listening on %1 runs as another user").arg(serverName_));
    case Offered::NoListener:
        break;
    }
    if (!locked)
        return Outcome::NoAnswer;
    // Nobody answered: what is there is a crashed run's socket (this user's: checked above), or nothing.
    QLocalServer::removeServer(serverName_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverName_)) {
        // The window still opens; later starts then open their own.
        qWarning("tervask-uploader: cannot listen for later starts: %s", qPrintable(server_->errorString()));
        server_.reset();
        return Outcome::Listening;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &FileHandOver::acceptConnections);
    return Outcome::Listening;
}

FileHandOver::Outcome FileHandOver::alone(const QString& why)
{
    qWarning("tervask-uploader: %s; this window takes no files from later starts", qPrintable(why));
    return Outcome::Alone;
}

FileHandOver::Offered FileHandOver::offer(const QStringList& files, std::chrono::milliseconds deadline)
{
    const QDeadlineTimer timer(deadline);
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(milliseconds(timer)))
        return Offered::NoListener;
    if (!hand_over::peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return Offered::OtherUser;
    }
    // Any failure below leaves without the commit: the window then drops the offer.
    socket.write(hand_over::encodeOffer(files));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(milliseconds(timer))) {
            socket.abort();
            return Offered::NoAnswer;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(milliseconds(timer))) {
            socket.abort();
            return Offered::NoAnswer;
        }
    }
    char answer = 0;
    if (!socket.getChar(&answer) || answer != hand_over::kReady || timer.hasExpired()) {
        socket.abort();
        return Offered::NoAnswer;
    }
    // The decision: the files are handed over exactly when the commit byte is in the window's
    // socket. One byte to a peer that has read everything sent so far is written at once or not
    // at all; a byte that could not be written is thrown away by abort().
    socket.putChar(hand_over::kCommit);
    socket.flush();
    if (socket.bytesToWrite() > 0) {
        socket.abort();
        return Offered::NoAnswer;
    }
    socket.disconnectFromServer();
    return Offered::Taken;
}

void FileHandOver::receiveWith(Receiver receiver)
{
    receiver_ = std::move(receiver);
    if (!waiting_.isEmpty())
        receiver_(std::exchange(waiting_, {}));
}

void FileHandOver::give(const QStringList& files)
{
    if (receiver_)
        receiver_(files);
    else
        waiting_ += files;
}

void FileHandOver::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!hand_over::peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        auto incoming = std::make_shared<Incoming>();
        const auto read = [this, socket, incoming] {
            incoming->received += socket->readAll();
            if (incoming->ended)
                return;
            if (!incoming->files) {
                try {
                    incoming->files = hand_over::takeOffer(incoming->received);
                } catch (const std::length_error&) {
                    socket->abort();
                    return;
                }
                if (!incoming->files)
                    return;
                // Held: answered; given to the receiver only when the commit follows.
                socket->putChar(hand_over::kReady);
                socket->flush();
            }
            if (incoming->received.isEmpty() || incoming->taken)
                return;
            if (incoming->received != QByteArray(1, hand_over::kCommit)) {
                socket->abort();
                return;
            }
            incoming->taken = true;
            give(*incoming->files);
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // The end of the connection: what arrived before it still counts (a commit the start
        // wrote just before it ended).
        connect(socket, &QLocalSocket::disconnected, this, [this, read, incoming] {
            read();
            if (std::exchange(incoming->ended, true))
                return;
            emit exchangeEnded(incoming->taken);
        });
        QTimer::singleShot(kOfferDeadline, socket, [socket, incoming] {
            if (!incoming->files)
                socket->abort();
        });
        read();
    }
}
