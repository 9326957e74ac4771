#pragma once
// One window per user and start folder. A start that finds a window already running on the same
// setup.ini and log.txt hands its files to it through a local socket and ends; the running
// window queues them as a drop of them would (during a run too) and comes to the front. While a
// modal dialog is open the files wait and are queued when it closes.
//
// The socket's name is made from the user and the start folder; it lies in $XDG_RUNTIME_DIR
// (private to the user) where that is set. The decision whether to hand over or to listen is
// taken under a lock file beside the socket, so two starts at once cannot both open a window,
// and a socket left by a crashed run (nobody answers on it) is removed before listening.
//
// The message: a 4-byte big-endian length, then the absolute paths in UTF-8, each ended by a NUL
// (no path holds one); the window answers one byte once it has the files.
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class TForm1;

namespace hand_over {

// The socket's name for this user and start folder. `runtimeDir` empty: a name in the system's
// temporary folder, made private to the user by the listening side.
QString serverName(const QString& startDir, const QString& runtimeDir, const QString& user);
// The same for this process: $XDG_RUNTIME_DIR and the user's login name from the environment.
QString serverNameFor(const QString& startDir);

QByteArray encode(const QStringList& files);
// The paths of one whole message at the start of `bytes`, which loses them; nothing while the
// message is incomplete. A message longer than the limit throws std::length_error.
std::optional<QStringList> takeMessage(QByteArray& bytes);

inline constexpr std::chrono::milliseconds kAnswerDeadline{5000};

} // namespace hand_over

class FileHandOver : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Listening,  // no window ran: this start listens and opens the window
        HandedOver, // a running window took the files: this start ends
        NoAnswer,   // a window runs but did not take the files in time
    };

    // Hands `files` to the window that listens under `name`, or starts listening there.
    explicit FileHandOver(QString name, QObject* parent = nullptr);
    ~FileHandOver() override;
    Outcome start(const QStringList& files,
                  std::chrono::milliseconds deadline = hand_over::kAnswerDeadline);

    // The window that receives what later starts hand over (after start() said Listening).
    void receiveInto(TForm1* window);

private:
    bool tryHandOver(const QStringList& files, std::chrono::milliseconds deadline, bool& someoneListens);
    void acceptConnection();
    void readFrom(QLocalSocket* socket);
    void queueWhenNoModal();

    QString name_;
    std::unique_ptr<QLocalServer> server_;
    TForm1* window_ = nullptr;
    QStringList pending_;
    bool flushScheduled_ = false;
};
