/*
 * Plays an FTP server for tests, with answers and data behaviour scripted from the test's thread.
 * One server thread accepts control connections one after another; runSession() reads a command,
 * records it, takes its answer and performs it, and a store command also runs the data connection.
 * Script, plan, records and counters are shared under mutex_, and changed_ wakes the test's
 * waitFor calls. release() and dropConnection() only raise counters, which a session compares with
 * the values it has noted. Polling on the server thread runs in short slices so that a stop or a
 * drop is soon noticed.
 */
#include "support/scripted_ftp_server.h"

#include "platform/text/cp1251.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace {

constexpr int kPollMs = 20;

// Gives the events that came, or 0 on a timeout and on a failed poll alike, so callers simply try
// again. POLLHUP and POLLERR are reported even when not asked for: a nonzero result may mean an
// ended connection, which the recv() after it finds out.
int pollOne(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    return ready > 0 ? p.revents : 0;
}

// send() may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns writing to a closed connection into an error and a false result; without it SIGPIPE would
// by default end the whole test program.
bool sendAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t sent = ::send(fd, at, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += sent;
        left -= sent;
    }
    return true;
}

sockaddr_in loopbackAddress(const QString& address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address.toStdString());
    return a;
}

// An IPv4 or IPv6 socket address.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// A colon in the text selects IPv6. inet_pton() takes numeric addresses only, so a host name or an
// empty string gives nothing.
std::optional<SocketAddress> socketAddress(const QString& address, quint16 port)
{
    SocketAddress a;
    if (address.contains(QLatin1Char(':'))) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.toLatin1().constData(), &v6->sin6_addr) != 1)
            return std::nullopt;
        a.length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.toLatin1().constData(), &v4->sin_addr) != 1)
            return std::nullopt;
        a.length = sizeof(sockaddr_in);
    }
    return a;
}

// A data plan that pauses caps the data socket's receive buffer (set before the connection
// exists, so the kernel neither grows it nor advertises more): how much of a file the link can
// hold while the server does not read is then known, see ScriptedFtpServer::bytesTheLinkCanHold().
constexpr int kPausedReceiveBuffer = 128 * 1024;

void capReceiveBuffer(int fd)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kPausedReceiveBuffer, sizeof kPausedReceiveBuffer);
}

// A connection to `target` made from `source` (port chosen by the system); -1 on failure.
int connectFrom(const QString& source, const SocketAddress& target, bool cappedReceiveBuffer = false)
{
    const int fd = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (cappedReceiveBuffer)
        capReceiveBuffer(fd);
    const std::optional<SocketAddress> from = socketAddress(source, 0);
    if (!from || from->family() != target.family() || ::bind(fd, from->get(), from->length) != 0
        || ::connect(fd, target.get(), target.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener on `address` at a port the system picks; -1 on failure.
int listenOn(const QString& address, quint16* port, bool cappedReceiveBuffer = false)
{
    std::optional<SocketAddress> a = socketAddress(address, 0);
    if (!a)
        return -1;
    const int fd = ::socket(a->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (cappedReceiveBuffer)
        capReceiveBuffer(fd); // accepted sockets inherit it
    if (::bind(fd, a->get(), a->length) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a->storage), &a->length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a->family() == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a->storage)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&a->storage)->sin_port);
    return fd;
}

// "|2|::1|2121|" (RFC 2428); the delimiter is the first character.
std::optional<SocketAddress> parseEprtArgument(const QByteArray& argument)
{
    const QByteArray trimmed = argument.trimmed();
    // Seven characters is the least that can hold four delimiters and three fields of one
    // character each. The example above splits into five parts, the first and last empty, with the
    // address in parts[2] and the port in parts[3]. The protocol number in parts[1] is not looked
    // at; the address itself decides the family.
    if (trimmed.size() < 7)
        return std::nullopt;
    const QList<QByteArray> parts = trimmed.split(trimmed[0]);
    if (parts.size() != 5)
        return std::nullopt;
    bool ok = false;
    const int port = parts[3].toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return socketAddress(QString::fromLatin1(parts[2]), static_cast<quint16>(port));
}

std::optional<SocketAddress> parsePortArgument(const QByteArray& argument)
{
    const QList<QByteArray> parts = argument.trimmed().split(',');
    if (parts.size() != 6)
        return std::nullopt;
    int n[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        n[i] = parts[i].toInt(&ok);
        if (!ok || n[i] < 0 || n[i] > 255)
            return std::nullopt;
    }
    return socketAddress(QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]),
                         static_cast<quint16>(n[4] * 256 + n[5]));
}

QString verbOf(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    return QString::fromLatin1(blank < 0 ? line : line.left(blank)).toUpper();
}

bool isStore(const QString& verb)
{
    return verb == QLatin1String("STOR") || verb == QLatin1String("STOU") || verb == QLatin1String("APPE");
}

// The last resort of takeAnswer(), for a verb the test has not scripted. PASV and EPSV are missing
// because runSession() answers them through enterPassive(), which has a real port to announce.
ScriptedFtpServer::Answer builtInAnswer(const QString& verb)
{
    using A = ScriptedFtpServer::Answer;
    if (verb == QLatin1String("USER")) return A::reply(QStringLiteral("331 Password required."));
    if (verb == QLatin1String("PASS")) return A::reply(QStringLiteral("230 Logged in."));
    if (verb == QLatin1String("TYPE")) return A::reply(QStringLiteral("200 Type set to I."));
    if (verb == QLatin1String("SYST")) return A::reply(QStringLiteral("215 UNIX Type: L8"));
    if (verb == QLatin1String("CWD")) return A::reply(QStringLiteral("250 Directory changed."));
    if (verb == QLatin1String("PORT")) return A::reply(QStringLiteral("200 PORT command successful."));
    if (verb == QLatin1String("EPRT")) return A::reply(QStringLiteral("200 EPRT command successful."));
    if (verb == QLatin1String("OPTS")) return A::reply(QStringLiteral("200 Always in UTF8 mode."));
    if (verb == QLatin1String("NOOP")) return A::reply(QStringLiteral("200 OK"));
    if (verb == QLatin1String("STOU")) return A::reply(QStringLiteral("150 FILE: scripted-unique.bin"));
    if (verb == QLatin1String("STOR") || verb == QLatin1String("APPE"))
        return A::reply(QStringLiteral("150 Opening BINARY mode data connection."));
    if (verb == QLatin1String("ABOR")) return A::reply(QStringLiteral("225 No transfer to abort."));
    return A::reply(QStringLiteral("502 Command not implemented."));
}

} // namespace

// ---------------------------------------------------------------------------------------------

ScriptedFtpServer::Answer ScriptedFtpServer::Answer::reply(const QString& lines)
{
    return Answer{Kind::Reply, cp1251::encode(lines)};
}

ScriptedFtpServer::Answer ScriptedFtpServer::Answer::delayed(std::chrono::milliseconds pause, const QString& lines)
{
    Answer answer = reply(lines);
    answer.delay = pause;
    return answer;
}

ScriptedFtpServer::Answer ScriptedFtpServer::Answer::afterRelease(const QString& lines)
{
    // A stall that carries lines: perform() sends them as a reply once release() has come, while a
    // stall() without lines sends nothing even then.
    return Answer{Kind::Stall, cp1251::encode(lines)};
}

ScriptedFtpServer::Answer ScriptedFtpServer::Answer::drop() { return Answer{Kind::Drop, {}}; }
ScriptedFtpServer::Answer ScriptedFtpServer::Answer::stall() { return Answer{Kind::Stall, {}}; }
ScriptedFtpServer::Answer ScriptedFtpServer::Answer::silence() { return Answer{Kind::Silence, {}}; }

int ScriptedFtpServer::Answer::code() const
{
    // Just the first three bytes count, so a 426 line followed by a 226 line gives 426. Kinds
    // other than Reply give 0, and so does text that is not a number, which makes 0 neither a
    // go-ahead nor a refusal for the callers.
    if (kind != Kind::Reply || lines.size() < 3)
        return 0;
    return lines.left(3).toInt();
}

// ---------------------------------------------------------------------------------------------
// One control connection: line I/O, answers, and the data connection of a store.

class ScriptedFtpServer::Session {
public:
    Session(ScriptedFtpServer& server, int controlFd) : server_(server), control_(controlFd)
    {
        // The counters are noted rather than reset, so a drop or a release from before this
        // connection has no effect on it.
        std::lock_guard lock(server_.mutex_);
        dropsAtStart_ = server_.drops_;
        releasesSeen_ = server_.releases_;
    }

    // A release given after this command arrived lets its stalled reply go, even when the test
    // gives it before the session has begun to stall (the test waits for the command, not for
    // the stall).
    void recordCommand(const QByteArray& line) { releasesSeen_ = server_.record(line); }

    // False when the client went away, the server dropped it, or the server is stopping.
    bool perform(const Answer& answer);
    bool readLine(QByteArray& line);
    ~Session() { closePassive(); }
    bool store(const QString& verb, const QByteArray& line);
    void setDataTarget(std::optional<SocketAddress> target)
    {
        // store() prefers a passive listener when there is one, so a PORT after a PASV has to
        // close it to take effect. This happens for a refused or unreadable PORT too, which leaves
        // neither way open.
        closePassive();
        dataTarget_ = target;
    }
    // PASV / EPSV: listens on the control connection's own loopback address and answers with
    // the port (and, for PASV, the plan's announced address).
    bool enterPassive(bool extended);

private:
    // The server is ending, or the test asked to drop this connection.
    bool stopping() const
    {
        std::lock_guard lock(server_.mutex_);
        return server_.stopping_ || server_.drops_ != dropsAtStart_;
    }
    std::optional<QByteArray> bufferedLine();
    // Reads what the control connection has within a short poll; false on its end.
    bool pumpControl(int timeoutMs);
    // Records and, for ABOR during a transfer, answers the lines that arrive while data flows
    // or while stalled. Sets `aborted` when ABOR came.
    bool handleControlDuringWait(bool inTransfer, bool& aborted);
    bool stallUntilRelease();
    bool receiveData(int dataFd, int uploadIndex, bool& aborted);
    bool checkIntruder(const DataPlan& plan);
    int acceptPassive();
    void closePassive()
    {
        if (passiveFd_ < 0)
            return;
        // The lock is taken here, so call this without holding it. Clearing passiveListener_ and
        // closing under one lock keeps passiveConnectionWaiting() from polling a descriptor that
        // is gone.
        std::lock_guard lock(server_.mutex_);
        server_.passiveListener_ = -1;
        ::close(passiveFd_);
        passiveFd_ = -1;
    }

    ScriptedFtpServer& server_;
    int control_;
    QByteArray input_;
    // At most one of dataTarget_ and passiveFd_ is set, as each way of choosing one clears the
    // other. The target outlives a store, so a second store may use it again; a passive listener
    // serves one store.
    std::optional<SocketAddress> dataTarget_;
    int passiveFd_ = -1;
    unsigned dropsAtStart_ = 0;
    // Releases given up to the last command or the last stall or pause they ended.
    unsigned releasesSeen_ = 0;
};

std::optional<QByteArray> ScriptedFtpServer::Session::bufferedLine()
{
    const qsizetype end = input_.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = input_.left(end);
    input_.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool ScriptedFtpServer::Session::pumpControl(int timeoutMs)
{
    const short ready = static_cast<short>(pollOne(control_, POLLIN, timeoutMs));
    // Nothing to read is not an end: true here means that the connection still stands, not that
    // bytes came.
    if (ready == 0)
        return true;
    char chunk[4096];
    const ssize_t got = ::recv(control_, chunk, sizeof chunk, 0);
    if (got <= 0)
        return got < 0 && errno == EINTR;
    input_.append(chunk, got);
    return true;
}

bool ScriptedFtpServer::Session::readLine(QByteArray& line)
{
    for (;;) {
        // Lines already in the buffer come first, so commands sent in one go are handled one by
        // one without waiting on the socket.
        if (auto buffered = bufferedLine()) {
            line = *buffered;
            return true;
        }
        if (stopping() || !pumpControl(kPollMs))
            return false;
    }
}

bool ScriptedFtpServer::Session::handleControlDuringWait(bool inTransfer, bool& aborted)
{
    if (!pumpControl(0))
        return false;
    // Lines other than a transfer's ABOR are recorded and get no answer. The return at ABOR leaves
    // later lines in input_ for readLine() to deal with after the transfer.
    while (auto line = bufferedLine()) {
        recordCommand(*line);
        if (inTransfer && verbOf(*line) == QLatin1String("ABOR")) {
            aborted = true;
            Answer answer = server_.takeAnswer(QStringLiteral("ABOR@transfer"));
            return perform(answer);
        }
    }
    return true;
}

bool ScriptedFtpServer::Session::stallUntilRelease()
{
    for (;;) {
        if (stopping())
            return false;
        {
            std::lock_guard lock(server_.mutex_);
            if (server_.releases_ != releasesSeen_) {
                releasesSeen_ = server_.releases_;
                return true;
            }
        }
        // Commands are read during the stall so that the test sees them recorded and a closed
        // connection ends the wait. ABOR is no exception here and gets no answer.
        bool ignored = false;
        if (!handleControlDuringWait(false, ignored))
            return false;
        pollOne(control_, POLLIN, kPollMs);
    }
}

bool ScriptedFtpServer::Session::perform(const Answer& answer)
{
    switch (answer.kind) {
    case Answer::Kind::Reply: {
        const auto sendAt = std::chrono::steady_clock::now() + answer.delay;
        while (std::chrono::steady_clock::now() < sendAt) {
            if (stopping())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        QByteArray wire;
        // Every line gets its own CRLF and all go out in one buffer, so a two-line answer can
        // carry two replies, such as 426 and then 226.
        for (const QByteArray& line : answer.lines.split('\n'))
            wire += line + "\r\n";
        return sendAll(control_, wire);
    }
    case Answer::Kind::Drop: return false;
    case Answer::Kind::Stall:
        if (!stallUntilRelease())
            return false;
        return answer.lines.isEmpty() || perform(Answer{Answer::Kind::Reply, answer.lines});
    case Answer::Kind::Silence: return true;
    }
    return false;
}

// Connects to the client's data port from plan.intruderAddress before the real data connection is
// made. An end or an error on the socket counts as turned away, and a received byte as let in. Ten
// seconds without either, or a stop, counts as not rejected. It reads dataTarget_, so it must be
// called for an active store only.
bool ScriptedFtpServer::Session::checkIntruder(const DataPlan& plan)
{
    const int fd = connectFrom(plan.intruderAddress, *dataTarget_);
    std::optional<bool> rejected;
    if (fd < 0) {
        rejected = true; // nobody listens for it: just as good as turned away
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!rejected && std::chrono::steady_clock::now() < deadline && !stopping()) {
            if (pollOne(fd, POLLIN, kPollMs) == 0)
                continue;
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            if (got < 0 && errno == EINTR)
                continue;
            rejected = got <= 0;
        }
        ::close(fd);
    }
    {
        std::lock_guard lock(server_.mutex_);
        server_.intruderRejected_ = rejected.value_or(false);
        server_.changed_.notify_all();
    }
    return !stopping();
}

// Reads the data connection until the client closes it, ABOR comes or the plan cuts it off. False
// ends the whole session; true with aborted unset means the client's side is finished, and store()
// sends the closing reply. Each round looks at the control connection first, so ABOR is noticed
// during a pause as well.
bool ScriptedFtpServer::Session::receiveData(int dataFd, int uploadIndex, bool& aborted)
{
    DataPlan plan;
    {
        std::lock_guard lock(server_.mutex_);
        // A copy, so a setDataPlan() during the transfer changes nothing here and pauseAfterBytes
        // can be cleared locally.
        plan = server_.plan_;
    }
    std::vector<char> chunk(64 * 1024);
    qint64 received = 0;
    bool paused = false;
    unsigned releasesAtPause = 0;
    for (;;) {
        if (stopping())
            return false;
        if (!handleControlDuringWait(true, aborted))
            return false;
        if (aborted)
            return true;
        if (!paused && plan.pauseAfterBytes >= 0 && received >= plan.pauseAfterBytes) {
            std::lock_guard lock(server_.mutex_);
            paused = true;
            // The count is noted when the pause begins, so a release given earlier does not end
            // it.
            releasesAtPause = server_.releases_;
            plan.pauseAfterBytes = -1; // pause once
        }
        if (paused) {
            std::lock_guard lock(server_.mutex_);
            paused = server_.releases_ == releasesAtPause;
            // Marks the release as used up; otherwise the same one would also end a stall at the
            // transfer's end.
            if (!paused)
                releasesSeen_ = server_.releases_;
        }
        if (paused) {
            // The data socket is left unread, which fills the buffers and in time blocks the
            // client's sending. Waiting on the control socket lets a command end the wait early.
            pollOne(control_, POLLIN, kPollMs);
            continue;
        }
        pollfd fds[2] = {{dataFd, POLLIN, 0}, {control_, POLLIN, 0}};
        if (::poll(fds, 2, kPollMs) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;

        // room stops a read at exactly the planned byte. With dropAfterBytes 100000 and a chunk of
        // 65536, a full first read leaves 100000 - 65536 = 34464 for the next one, and the upload
        // ends with 100000 bytes.
        qint64 room = static_cast<qint64>(chunk.size());
        if (plan.dropAfterBytes >= 0)
            room = std::min(room, plan.dropAfterBytes - received);
        if (plan.pauseAfterBytes >= 0)
            room = std::min(room, plan.pauseAfterBytes - received);
        // With dropAfterBytes 0 room is 0 and nothing is read. got is then 0 without the client
        // having closed, which is why the tests below ask for room > 0 as well.
        const ssize_t got = room > 0 ? ::recv(dataFd, chunk.data(), static_cast<size_t>(room), 0) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        {
            std::lock_guard lock(server_.mutex_);
            if (got > 0) {
                server_.uploads_[uploadIndex].data.append(chunk.data(), got);
                server_.bytesReceived_ += got;
            } else if (got == 0 && room > 0) {
                // Just an orderly close marks the upload complete; a reset, an abort or a planned
                // drop leaves it false.
                server_.uploads_[uploadIndex].complete = true;
            }
            server_.changed_.notify_all();
        }
        if (got < 0 || (got == 0 && room > 0))
            return true; // the client closed (or reset) the data connection
        received += got;
        if (plan.dropAfterBytes >= 0 && received >= plan.dropAfterBytes)
            return false;
    }
}

bool ScriptedFtpServer::Session::enterPassive(bool extended)
{
    dataTarget_.reset();
    closePassive();
    const QString own = server_.ipv6_ ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    bool pauses;
    QString announced;
    {
        std::lock_guard lock(server_.mutex_);
        // The cap is wanted on the listener, so the plan has to be set before PASV arrives; for
        // later plans the buffer size stays as it was.
        pauses = server_.plan_.pauseAfterBytes >= 0;
        announced = server_.plan_.passiveAddress;
    }
    quint16 port = 0;
    passiveFd_ = listenOn(own, &port, pauses);
    if (passiveFd_ < 0)
        return perform(Answer::reply(QStringLiteral("425 Cannot listen.")));
    {
        std::lock_guard lock(server_.mutex_);
        server_.passiveListener_ = passiveFd_;
    }
    if (extended)
        return perform(Answer::reply(QStringLiteral("229 Entering Extended Passive Mode (|||%1|)").arg(port)));
    // The port goes out as two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000. The
    // address is the plan's, whatever address the listener really has.
    return perform(Answer::reply(QStringLiteral("227 Entering Passive Mode (%1,%2,%3).")
                                     .arg(QString(announced).replace(QLatin1Char('.'), QLatin1Char(',')))
                                     .arg(port >> 8)
                                     .arg(port & 0xFF)));
}

int ScriptedFtpServer::Session::acceptPassive()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !stopping()) {
        if (pollOne(passiveFd_, POLLIN, kPollMs) == 0)
            continue;
        const int fd = ::accept4(passiveFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

bool ScriptedFtpServer::Session::store(const QString& verb, const QByteArray& line)
{
    if (!dataTarget_ && passiveFd_ < 0)
        return perform(Answer::reply(QStringLiteral("425 Use PORT or PASV first.")));
    const bool passive = passiveFd_ >= 0;
    DataPlan plan;
    {
        std::lock_guard lock(server_.mutex_);
        plan = server_.plan_;
        // waitForBytes() counts per store, so each store starts from zero.
        server_.bytesReceived_ = 0;
    }
    // connectFrom() needs both ends in one family, so an IPv6 target gets ::1 in place of the
    // plan's address.
    const QString source = dataTarget_ && dataTarget_->family() == AF_INET6 ? QStringLiteral("::1") : plan.sourceAddress;
    // A server that connects before it answers: the data connection is there first.
    int dataFd = -1;
    // If this early attempt fails, dataFd stays -1 and the attempt after the reply is made as
    // usual.
    if (!passive && plan.connect && plan.connectBeforeReply)
        dataFd = connectFrom(source, *dataTarget_, plan.pauseAfterBytes >= 0);

    const Answer first = server_.takeAnswer(verb);
    // Only a 1xx reply opens the data phase. After 550, say, the store is over but the session
    // lives on, as performed is true; after a drop it is false and the session ends.
    const bool goesOn = first.kind == Answer::Kind::Reply && first.code() >= 100 && first.code() < 200;
    const bool performed = perform(first);
    if (!performed || !goesOn) {
        if (dataFd >= 0)
            ::close(dataFd);
        closePassive();
        return performed;
    }

    if (passive) {
        dataFd = acceptPassive();
        // One data connection per PASV: the listener goes as soon as one is accepted or the wait
        // fails, and the next store needs a new one.
        closePassive();
        if (dataFd < 0)
            return perform(Answer::reply(QStringLiteral("425 Can't open data connection.")));
    } else if (dataFd < 0) {
        // The intruder comes while the client still waits for the real connection. A connection
        // made before the reply leaves this branch out, and the check with it.
        if (!plan.intruderAddress.isEmpty() && !checkIntruder(plan))
            return false;
        if (!plan.connect)
            return perform(server_.takeTransferEnd(false));
        dataFd = connectFrom(source, *dataTarget_, plan.pauseAfterBytes >= 0);
        if (dataFd < 0)
            return perform(Answer::reply(QStringLiteral("425 Can't open data connection.")));
    }
    int uploadIndex;
    {
        std::lock_guard lock(server_.mutex_);
        // Entered once the data connection stands, so a store that fails earlier leaves no upload.
        // The index stays good because entries are just appended.
        server_.uploads_.append(Upload{cp1251::decode(line), {}, false, QString::fromUtf8(line)});
        uploadIndex = static_cast<int>(server_.uploads_.size()) - 1;
    }
    bool aborted = false;
    const bool goOn = receiveData(dataFd, uploadIndex, aborted);
    ::close(dataFd);
    if (!goOn)
        return false;
    if (aborted)
        return true; // ABOR has had its answers
    return perform(server_.takeTransferEnd(true));
}

// ---------------------------------------------------------------------------------------------

qint64 ScriptedFtpServer::bytesTheLinkCanHold()
{
    // The kernel doubles a set receive buffer for its bookkeeping; a send buffer the client does
    // not set grows up to the third figure of tcp_wmem.
    qint64 sendBuffer = 4 * 1024 * 1024;
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    qint64 least = 0, initial = 0, most = 0;
    if (wmem >> least >> initial >> most)
        sendBuffer = most;
    // The buffer counts twice because of that doubling. With the fallback it is 2 * 131072 +
    // 4194304 = 4456448 bytes; a paused transfer needs more data than the result to be sure that
    // the client's sending blocks.
    return 2 * qint64{kPausedReceiveBuffer} + sendBuffer;
}

ScriptedFtpServer::ScriptedFtpServer(const QString& listenAddress)
    : ipv6_(listenAddress.contains(QLatin1Char(':')))
{
    listenFd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6_) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, listenAddress.toLatin1().constData(), &v6->sin6_addr) != 1)
            throw std::runtime_error("not an IPv6 address: " + listenAddress.toStdString());
        length = sizeof(sockaddr_in6);
    } else {
        *reinterpret_cast<sockaddr_in*>(&address) = loopbackAddress(listenAddress, 0);
        length = sizeof(sockaddr_in);
    }
    // Port 0 was asked for. The socket listens before the constructor returns, so a client can
    // connect at once, even before serve() first polls.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0
        || ::listen(listenFd_, 8) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on " + listenAddress.toStdString());
    }
    port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Last, because serve() uses the members set above and an exception after this point would
    // destroy a running thread object.
    thread_ = std::thread([this] { serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
    ::close(listenFd_);
}

QString ScriptedFtpServer::host() const
{
    return ipv6_ ? QStringLiteral("[::1]:%1").arg(port_) : QStringLiteral("127.0.0.1:%1").arg(port_);
}

void ScriptedFtpServer::serve()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        if (pollOne(listenFd_, POLLIN, kPollMs) == 0)
            continue;
        const int controlFd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (controlFd < 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
            // Set together with the count under one lock, so waitForDisconnect() cannot see the
            // new connection as already gone.
            sessionOpen_ = true;
            changed_.notify_all();
        }
        runSession(controlFd);
        ::close(controlFd);
        std::lock_guard lock(mutex_);
        sessionOpen_ = false;
        changed_.notify_all();
    }
}

void ScriptedFtpServer::runSession(int controlFd)
{
    Session session(*this, controlFd);
    Answer greeting = Answer::reply(QStringLiteral("220 Scripted FTP server ready."));
    {
        // The greeting is copied here and performed without the lock, since perform() takes mutex_
        // itself.
        std::lock_guard lock(mutex_);
        if (greeting_)
            greeting = *greeting_;
    }
    if (!session.perform(greeting))
        return;
    QByteArray line;
    while (session.readLine(line)) {
        session.recordCommand(line);
        const QString verb = verbOf(line);
        if (isStore(verb)) {
            if (!session.store(verb, line))
                return;
            continue;
        }
        const qsizetype blank = line.indexOf(' ');
        const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
        // A scripted PASV or EPSV skips the listener and goes through takeAnswer() like other
        // verbs, so its reply opens nothing.
        if ((verb == QLatin1String("PASV") || verb == QLatin1String("EPSV")) && !isScripted(verb)) {
            if (!session.enterPassive(verb == QLatin1String("EPSV")))
                return;
            continue;
        }
        const Answer answer = takeAnswer(verb);
        // A refused PORT or EPRT leaves no data port: a store after it gets 425.
        const bool refused = answer.kind == Answer::Kind::Reply && answer.code() >= 400;
        if (verb == QLatin1String("PORT"))
            session.setDataTarget(refused ? std::nullopt : parsePortArgument(argument));
        if (verb == QLatin1String("EPRT"))
            session.setDataTarget(refused ? std::nullopt : parseEprtArgument(argument));
        if (!session.perform(answer))
            return;
    }
}

bool ScriptedFtpServer::isScripted(const QString& verb) const
{
    std::lock_guard lock(mutex_);
    const auto queued = queued_.find(verb);
    // takeAnswer() leaves an emptied queue in the map, so finding the key is not enough.
    return (queued != queued_.end() && !queued->second.empty()) || defaults_.count(verb) > 0;
}

ScriptedFtpServer::Answer ScriptedFtpServer::takeAnswer(const QString& verb)
{
    // Queued answers go first, each used once, then the fixed one, then the built-in. With one 550
    // queued for STOR and nothing fixed, the first STOR gets 550 and the second 150.
    std::lock_guard lock(mutex_);
    auto queued = queued_.find(verb);
    if (queued != queued_.end() && !queued->second.empty()) {
        Answer next = queued->second.front();
        queued->second.pop_front();
        return next;
    }
    if (auto fixed = defaults_.find(verb); fixed != defaults_.end())
        return fixed->second;
    if (verb == QLatin1String("ABOR@transfer")) {
        // ABOR while data flows: the scripted ABOR answer if any, else RFC 959's pair.
        if (auto abor = queued_.find(QStringLiteral("ABOR")); abor != queued_.end() && !abor->second.empty()) {
            Answer next = abor->second.front();
            abor->second.pop_front();
            return next;
        }
        if (auto abor = defaults_.find(QStringLiteral("ABOR")); abor != defaults_.end())
            return abor->second;
        return Answer::reply(QStringLiteral("426 Connection closed; transfer aborted.\n226 Abort successful."));
    }
    return builtInAnswer(verb);
}

ScriptedFtpServer::Answer ScriptedFtpServer::takeTransferEnd(bool connected)
{
    std::lock_guard lock(mutex_);
    if (!transferEnds_.empty()) {
        Answer next = transferEnds_.front();
        transferEnds_.pop_front();
        return next;
    }
    return Answer::reply(connected ? QStringLiteral("226 Transfer complete.")
                                   : QStringLiteral("425 Can't open data connection."));
}

unsigned ScriptedFtpServer::record(const QByteArray& line)
{
    std::lock_guard lock(mutex_);
    commands_.append(cp1251::decode(line));
    rawCommands_.append(line);
    changed_.notify_all();
    // Read under the same lock that makes the command visible, so a release given in response to
    // it is always counted later.
    return releases_;
}

void ScriptedFtpServer::setGreeting(const Answer& answer)
{
    std::lock_guard lock(mutex_);
    greeting_ = answer;
}

void ScriptedFtpServer::answer(const QString& verb, const Answer& answer)
{
    std::lock_guard lock(mutex_);
    queued_[verb.toUpper()].push_back(answer);
}

void ScriptedFtpServer::answerAlways(const QString& verb, const Answer& answer)
{
    std::lock_guard lock(mutex_);
    defaults_[verb.toUpper()] = answer;
}

void ScriptedFtpServer::answerTransferEnd(const Answer& answer)
{
    std::lock_guard lock(mutex_);
    transferEnds_.push_back(answer);
}

void ScriptedFtpServer::setDataPlan(const DataPlan& plan)
{
    std::lock_guard lock(mutex_);
    plan_ = plan;
}

void ScriptedFtpServer::dropConnection()
{
    std::lock_guard lock(mutex_);
    // Concerns the session that is open now; one that begins later notes the new count and goes
    // on.
    ++drops_;
    changed_.notify_all();
}

void ScriptedFtpServer::release()
{
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
}

QStringList ScriptedFtpServer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

QList<QByteArray> ScriptedFtpServer::rawCommands() const
{
    std::lock_guard lock(mutex_);
    return rawCommands_;
}

QStringList ScriptedFtpServer::maskedCommands() const
{
    QStringList masked = commands();
    // The data port differs from run to run; with it masked, "PORT 127,0,0,1,8,73" becomes "PORT
    // *" and whole lists can be compared.
    for (QString& line : masked) {
        if (line.startsWith(QLatin1String("PORT ")))
            line = QStringLiteral("PORT *");
        if (line.startsWith(QLatin1String("EPRT ")))
            line = QStringLiteral("EPRT *");
    }
    return masked;
}

QList<ScriptedFtpServer::Upload> ScriptedFtpServer::uploads() const
{
    std::lock_guard lock(mutex_);
    return uploads_;
}

bool ScriptedFtpServer::passiveConnectionWaiting() const
{
    // The listener is closed only under the lock, so the descriptor stays valid for the poll.
    std::lock_guard lock(mutex_);
    return passiveListener_ >= 0 && pollOne(passiveListener_, POLLIN, 0) > 0;
}

int ScriptedFtpServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

qint64 ScriptedFtpServer::bytesReceived() const
{
    std::lock_guard lock(mutex_);
    return bytesReceived_;
}

std::optional<bool> ScriptedFtpServer::intruderRejected() const
{
    std::lock_guard lock(mutex_);
    // Has no value until an intruder check has finished, and then keeps the latest result.
    return intruderRejected_;
}

bool ScriptedFtpServer::waitForCommand(const QString& prefix, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // The whole history is searched, so a matching command from earlier ends the wait at once.
        // The prefix has to match the case the client sent.
        for (const QString& line : commands_) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    });
}

bool ScriptedFtpServer::waitForBytes(qint64 count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The count stays after a store ends, so until the next store begins, the bytes of the last
    // one can satisfy this.
    return changed_.wait_for(lock, timeout, [&] { return bytesReceived_ >= count; });
}

bool ScriptedFtpServer::waitForDisconnect(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Needs at least one connection, or a wait begun before the client came would end at once.
    return changed_.wait_for(lock, timeout, [&] { return connections_ > 0 && !sessionOpen_; });
}
