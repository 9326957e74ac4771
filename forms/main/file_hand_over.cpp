/*
 * Decides at start whether this process hands its files to a running one or becomes the listener,
 * and then serves later starts. start() tries the socket as a client first and opens a server only
 * when nobody answers. On the listening side each connection collects its bytes in readFrom()
 * until takeMessage() yields a whole message. The files then gather in pending_ and reach the
 * window set by receiveInto() when no modal dialog is open.
 */
#include "forms/main/file_hand_over.h"

#include "forms/main/main_window.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

#include <stdexcept>
#include <utility>

namespace hand_over {

namespace {

// Far above any list of paths a file manager passes; a longer message is no start of ours.
constexpr quint32 kMessageLimit = 64u * 1024u * 1024u;
// How often a waiting hand-over looks whether the modal dialog has closed.
constexpr std::chrono::milliseconds kModalPoll{100};
// A start that connected but does not finish its message in this time is dropped.
constexpr std::chrono::milliseconds kReceiveDeadline{10000};

} // namespace

QString serverName(const QString& startDir, const QString& runtimeDir, const QString& user)
{
    const QString canonical = QDir(startDir).canonicalPath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(user.toUtf8());
    // The NUL keeps user and folder apart: without it user "ab" with "c" and user "a" with "bc"
    // would hash alike.
    hash.addData(QByteArray(1, '\0'));
    // The canonical path makes symbolic links to one folder give one name. It is empty for a
    // folder that does not exist, and the cleaned path is used then.
    hash.addData((canonical.isEmpty() ? QDir::cleanPath(startDir) : canonical).toUtf8());
    const QString name = QStringLiteral("tervask-uploader-") + QString::fromLatin1(hash.result().toHex().left(32));
    if (runtimeDir.isEmpty())
        return name;
    return QDir(runtimeDir).filePath(name);
}

QString serverNameFor(const QString& startDir)
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The base directory rules ignore a relative value.
    if (!QDir::isAbsolutePath(runtimeDir))
        runtimeDir.clear();
    return serverName(startDir, runtimeDir, user);
}

// The list {"/a"} becomes 00 00 00 03 2F 61 00: the length 3 counts the path and its NUL, not the
// four length bytes. An empty list gives four zero bytes, which is still a whole message.
QByteArray encode(const QStringList& files)
{
    QByteArray payload;
    for (const QString& file : files) {
        payload += file.toUtf8();
        payload += '\0';
    }
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), message.data());
    return message + payload;
}

std::optional<QStringList> takeMessage(QByteArray& bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    if (length > kMessageLimit)
        throw std::length_error("hand-over message too long");
    // The limit was checked first, so 4u + length cannot wrap round in 32 bits.
    if (static_cast<quint64>(bytes.size()) < 4u + length)
        return std::nullopt;
    const QByteArray payload = bytes.mid(4, static_cast<qsizetype>(length));
    bytes.remove(0, 4 + static_cast<qsizetype>(length));
    QStringList files;
    // The NUL after the last path makes split() return an empty last piece, which is skipped: "/a"
    // NUL gives "/a" and "".
    for (const QByteArray& path : payload.split('\0')) {
        if (!path.isEmpty())
            files << QString::fromUtf8(path);
    }
    return files;
}

} // namespace hand_over

FileHandOver::FileHandOver(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name))
{
}

FileHandOver::~FileHandOver() = default;

FileHandOver::Outcome FileHandOver::start(const QStringList& files, std::chrono::milliseconds deadline)
{
    // Held while deciding, so that of two starts at once one listens and the other finds it.
    const QString lockName = name_ + QStringLiteral(".lock");
    QLockFile lock(QDir::isAbsolutePath(lockName) ? lockName : QDir::temp().filePath(lockName));
    lock.setStaleLockTime(0);  // a lock left by a crashed start is recognised by its process id
    // The lock is held until start() returns, so it covers the attempt to connect, the removal of
    // a dead socket and the listening.
    const bool locked = lock.tryLock(static_cast<int>(deadline.count()));
    bool someoneListens = false;
    if (tryHandOver(files, deadline, someoneListens))
        return Outcome::HandedOver;
    // Removing the socket is right only when nobody accepted the connection and the lock is ours;
    // otherwise it could belong to a live window.
    if (someoneListens || !locked)
        return Outcome::NoAnswer;
    // Nobody answered: what is there is a crashed run's socket, or nothing.
    QLocalServer::removeServer(name_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // The window still opens; later starts then open their own.
        qWarning("tervask-uploader: cannot listen for later starts: %s", qPrintable(server_->errorString()));
        server_.reset();
        return Outcome::Listening;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &FileHandOver::acceptConnection);
    return Outcome::Listening;
}

// Connecting, writing and waiting for the answer share one deadline. someoneListens is set as soon
// as the connection stands, so that start() can tell a window that is too slow from a socket
// nobody serves.
bool FileHandOver::tryHandOver(const QStringList& files, std::chrono::milliseconds deadline, bool& someoneListens)
{
    const QDeadlineTimer timer(deadline);
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(static_cast<int>(timer.remainingTime())))
        return false;
    someoneListens = true;
    socket.write(hand_over::encode(files));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(timer.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(timer.remainingTime())))
            return false;
    }
    return true;
}

void FileHandOver::receiveInto(TForm1* window)
{
    window_ = window;
}

void FileHandOver::acceptConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // The socket is the timer's context, so the timer does nothing once the socket has been
        // deleted.
        QTimer::singleShot(hand_over::kReceiveDeadline, socket, [socket] { socket->abort(); });
        // Bytes may have come in before readyRead was connected, and no signal would follow for
        // them.
        readFrom(socket);
    }
}

void FileHandOver::readFrom(QLocalSocket* socket)
{
    // A message can arrive in pieces; what came earlier is kept in a property of the socket
    // itself, so connections do not mix.
    QByteArray buffer = socket->property("received").toByteArray() + socket->readAll();
    std::optional<QStringList> files;
    try {
        files = hand_over::takeMessage(buffer);
    } catch (const std::length_error&) {
        socket->abort();
        return;
    }
    socket->setProperty("received", buffer);
    if (!files)
        return;
    // The answer goes out before the files are queued, so the other start need not wait for a
    // modal dialog to close here. The disconnect still lets the written byte leave first.
    socket->write("\1", 1);
    socket->disconnectFromServer();
    pending_ += *files;
    if (window_)
        window_->BringToFront();
    queueWhenNoModal();
}

void FileHandOver::queueWhenNoModal()
{
    if (!window_ || pending_.isEmpty())
        return;
    if (QApplication::activeModalWidget()) {
        // One timer at a time is enough, however many messages arrive while the dialog is open.
        if (!flushScheduled_) {
            flushScheduled_ = true;
            QTimer::singleShot(hand_over::kModalPoll, this, [this] {
                flushScheduled_ = false;
                queueWhenNoModal();
            });
        }
        return;
    }
    // pending_ is emptied before the call, so a nested call cannot queue the same files twice.
    const QStringList files = std::exchange(pending_, {});
    window_->DropFiles(files);
}
