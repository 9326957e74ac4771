#pragma once
// A scripted FTP server for tests: it runs in its own thread on 127.0.0.1 at a port the system
// picks, records every command line it receives, and answers what the test tells it. Without a
// script it behaves as a friendly server (see "Default answers"), so a test only scripts the steps
// it cares about.
//
// Typical use:
//
//     ScriptedFtpServer server;
//     server.answer("PASS", ScriptedFtpServer::Answer::reply("530 Not logged in."));
//     TIdFTP ftp;
//     ftp.Options.Host = server.host();       // "127.0.0.1:<port>"
//     EXPECT_THROW(ftp.Connect(), EIdReplyRFCError);
//     EXPECT_EQ(server.maskedCommands(), (QStringList{"USER Anonymous", "PASS Guestpass"}));
//
// Scripting (thread-safe, also while a client is connected):
// - answer(verb, a): the answer to the NEXT command with this verb (case-insensitive). Calls
//   queue up: the first answers the first such command, and so on. When the queue is empty the
//   verb's default answer applies; answerAlways(verb, a) replaces that default.
// - setGreeting(a): what a new control connection gets first.
// - answerTransferEnd(a): the final reply after the next store's data (queue, like answer()).
//   The answer to STOR/STOU/APPE itself is scripted with answer("STOR", ...): a 1xx reply goes on
//   to the data connection, any other reply ends the store there.
// - setDataPlan(p): how the server treats the data connections of the following stores: where it
//   connects from (127.0.0.1; the loopback alias 127.0.0.2 for a stranger), whether a stranger
//   tries first, whether it connects at all, and whether it cuts or pauses the transfer.
// - release(): ends a stall or a pause.
//
// An Answer is one of:
// - Answer::reply("150-First\n150 Last"): the lines, each sent with CR LF. Several single-line
//   replies may be sent at once the same way ("426 Aborted.\n226 Done.").
// - Answer::drop(): closes the control connection (and the data connection) instead of answering.
// - Answer::stall(): answers nothing until release() or the server's end; meanwhile command
//   lines are still read and recorded (so "ABOR" shows up), but not answered.
// - Answer::silence(): answers nothing and goes on.
// - Answer::delayed(pause, "250 OK"): a slow server: the reply after the pause.
// - Answer::afterRelease("250 OK"): a stall that ends with the reply at release().
//
// Default answers: greeting "220 Scripted FTP server ready.", USER 331, PASS 230, TYPE 200,
// SYST 215, CWD 250, PORT and EPRT 200 (the address is remembered for the data connection; a
// scripted refusal, 4xx or 5xx, forgets it: a store right after it gets "425 Use PORT or PASV
// first."),
// PASV 227 and EPSV 229 (a listener for the next store; the client must connect within 10 s),
// OPTS 200, NOOP 200,
// STOR/APPE "150 Opening BINARY mode data connection.", STOU "150 FILE: scripted-unique.bin",
// after the data "226 Transfer complete.", ABOR during a transfer closes the data connection and
// answers "426 Connection closed; transfer aborted." then "226 Abort successful." (a scripted
// answer("ABOR", ...) replaces the pair), ABOR at rest "225 No transfer to abort.", anything else
// "502 Command not implemented.".
//
// Observation (thread-safe): commands(), maskedCommands() (PORT's variable argument shown as
// "PORT *", since the port differs each run), uploads() (each store's command, the bytes that
// arrived and whether the client closed the data connection itself), and waiting helpers that
// poll with a deadline instead of sleeping.
//
// One control connection is served at a time; a new one is accepted when the previous one ends,
// so a client may reconnect. The destructor stops the thread and closes every socket.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

class ScriptedFtpServer {
public:
    struct Answer {
        enum class Kind { Reply, Drop, Stall, Silence };
        Kind kind = Kind::Reply;
        QByteArray lines; // Windows-1251, lines separated by '\n', without the final CR LF
        std::chrono::milliseconds delay{0}; // a reply sent only after this pause

        static Answer reply(const QString& lines);
        static Answer drop();
        static Answer stall();
        static Answer silence();
        // The reply, sent after `pause` (command lines that arrive meanwhile wait).
        static Answer delayed(std::chrono::milliseconds pause, const QString& lines);
        // The reply, sent only once release() is called: a reply that comes strictly after
        // something the test does meanwhile.
        static Answer afterRelease(const QString& lines);
        // The code of the first line, 0 when it is not a reply.
        int code() const;
    };

    struct DataPlan {
        // Where the server's data connection comes from.
        QString sourceAddress = QStringLiteral("127.0.0.1");
        // When set, a connection from this address is made first; the server waits (up to 10 s)
        // to see whether the client closes it, see intruderRejected(), then connects properly.
        QString intruderAddress;
        // False: only the intruder (if any) connects; the final answer then defaults to
        // "425 Can't open data connection." and is sent right away.
        bool connect = true;
        // After this many bytes the server closes the data and the control connection.
        qint64 dropAfterBytes = -1;
        // After this many bytes the server stops reading the data connection until release();
        // the control connection is still read, so "ABOR" is seen and answered. A file longer
        // than this plus bytesTheLinkCanHold() is then still on its way while the server waits.
        qint64 pauseAfterBytes = -1;
        // Active mode: the server connects before it answers the store command.
        bool connectBeforeReply = false;
        // The address a 227 reply announces (the listener is always on the server's own
        // loopback address): another one shows a server behind NAT or one that names a third host.
        QString passiveAddress = QStringLiteral("127.0.0.1");
    };

    struct Upload {
        QString command;        // "STOR name", "STOU", "APPE name"
        QByteArray data;        // what arrived on the data connection
        bool complete = false;  // the client closed the data connection after its last byte
        QString utf8Command;    // the command's bytes read as UTF-8
    };

    // Listens on 127.0.0.1, or on "::1" for IPv6 control connections (data connections then
    // go over IPv6 too: EPRT, EPSV).
    explicit ScriptedFtpServer(const QString& listenAddress = QStringLiteral("127.0.0.1"));
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    quint16 port() const { return port_; }
    // "127.0.0.1:<port>" (or "[::1]:<port>"), ready for TIdFTP::Host.
    QString host() const;

    void setGreeting(const Answer& answer);
    void answer(const QString& verb, const Answer& answer);
    void answerAlways(const QString& verb, const Answer& answer);
    void answerTransferEnd(const Answer& answer);
    void setDataPlan(const DataPlan& plan);
    void release();
    // Closes the current control connection at once, as a server that times out idle clients.
    void dropConnection();

    QStringList commands() const;
    QStringList maskedCommands() const;
    // The command lines as bytes, as they arrived.
    QList<QByteArray> rawCommands() const;
    QList<Upload> uploads() const;
    int connectionCount() const;
    // Whether a client's data connection to the current PASV/EPSV listener is made and waits
    // to be accepted: the server accepts only after it has answered the store command.
    bool passiveConnectionWaiting() const;
    // Bytes received so far by the current (or last) store.
    qint64 bytesReceived() const;
    // The most bytes a store's data connection holds between the client's writes and a paused
    // server's reads (its capped receive buffer and the client's largest send buffer).
    static qint64 bytesTheLinkCanHold();
    // Whether the client closed the stranger's data connection without sending on it; empty
    // when no stranger has connected yet.
    std::optional<bool> intruderRejected() const;

    // Polls until a received command line starts with `prefix` (case-sensitive) or the timeout
    // passes; true when it arrived.
    bool waitForCommand(const QString& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForBytes(qint64 count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True once the current control connection has ended (client closed it or a drop).
    bool waitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    class Session;
    friend class Session;

    void serve();
    void runSession(int controlFd);
    Answer takeAnswer(const QString& verb);
    bool isScripted(const QString& verb) const;
    Answer takeTransferEnd(bool connected);
    // Returns the number of releases so far, read with the command under one lock.
    unsigned record(const QByteArray& line);

    int listenFd_ = -1;
    quint16 port_ = 0;
    bool ipv6_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::atomic<bool> stopping_{false};
    unsigned releases_ = 0;
    unsigned drops_ = 0;
    std::optional<Answer> greeting_;
    std::map<QString, std::deque<Answer>> queued_;
    std::map<QString, Answer> defaults_;
    std::deque<Answer> transferEnds_;
    DataPlan plan_;
    QStringList commands_;
    QList<QByteArray> rawCommands_;
    QList<Upload> uploads_;
    qint64 bytesReceived_ = 0;
    int connections_ = 0;
    bool sessionOpen_ = false;
    std::optional<bool> intruderRejected_;
    // The current session's passive listener, or -1.
    int passiveListener_ = -1;

    std::thread thread_;
};
