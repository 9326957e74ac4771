#pragma once
// The local socket through which a second start hands its files to the window already running
// for the same user and start folder (the exchange is described in core/start/hand_over_message.h).
//
// start() takes the decision whether this start hands over or listens under a lock file beside
// the socket, so two starts at once cannot both open a window, and a socket left by a crashed run
// (nobody answers on it) is removed before listening. The socket and the lock lie in a folder
// private to the user (platform/hand_over/private_place.h); a lock, a socket or a listening
// process found there that belongs to another user is never used: this start then opens its own
// window and takes no files from later starts. Nothing here knows the window: the listening side
// hands what it receives to a callback.
#include "platform/hand_over/private_place.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

class FileHandOver : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Listening,   // no window ran: this start listens and opens the window
        HandedOver,  // the running window has the files: this start ends
        NoAnswer,    // a window runs but did not take the files in time; it never will
        Alone,       // the place is not this user's alone: this start opens its window, not listening
    };
    using Receiver = std::function<void(const QStringList&)>;

    // Meets the other starts of this user and start folder in `place`.
    FileHandOver(const hand_over::Place& place, const QString& startDir, QObject* parent = nullptr);
    ~FileHandOver() override;

    Outcome start(const QStringList& files, std::chrono::milliseconds deadline);
    // With the program's deadline for the window's answer.
    Outcome start(const QStringList& files);

    // Where the files later starts commit go (after start() said Listening). Files committed
    // before there is a receiver wait for it.
    void receiveWith(Receiver receiver);

    // The socket's full name (the pipe's name on Windows).
    QString serverName() const { return serverName_; }

signals:
    // One later start's exchange has ended: its files were given to the receiver (`taken`), or
    // the start withdrew them.
    void exchangeEnded(bool taken);

private:
    enum class Offered { Taken, NoListener, NoAnswer, OtherUser };
    Offered offer(const QStringList& files, std::chrono::milliseconds deadline);
    Outcome alone(const QString& why);
    void acceptConnections();
    void give(const QStringList& files);

    hand_over::Place place_;
    QString serverName_;
    QString lockName_;
    std::unique_ptr<QLocalServer> server_;
    Receiver receiver_;
    QStringList waiting_;
};
