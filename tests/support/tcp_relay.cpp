/*
 * Forwards TCP connections on one thread around a poll() loop. Each accepted connection becomes a
 * Pair of two Ways, one per direction. Bytes read from a socket join the Way's queue as a Chunk
 * with a due time, and are sent on once that time has come. The Pairs belong to loop() alone;
 * callers only set atomics (the armed fault or a command) and wake the loop through the pipe, so
 * the sockets need no lock.
 */
#include "support/tcp_relay.h"

#include "support/relay_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using relay_io::kQueueLimit;
using relay_io::kReadPiece;
using relay_io::makeNonBlocking;

// The bytes of one recv(), which share one due time. sent marks how far partial sends have come.
struct Chunk {
    std::vector<char> bytes;
    std::size_t sent = 0;
    Clock::time_point due;
};

// One direction of a connection. queued is the number of bytes in queue that are not yet sent;
// carried counts bytes sent to the target side, not bytes read, and is what a fault's byte count
// is compared with.
struct Way {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    qint64 carried = 0;
    bool sourceEnded = false;
    bool shutDown = false;
};

struct Pair {
    Way ways[2]; // [0] to the server, [1] to the client
    int number = 0;
    bool stalled = false;
    bool closed = false;
    // Both ways use the same two sockets in opposite roles, so closing those of ways[0] is enough.
    // The flag prevents a second close, which could hit a descriptor number already in use for
    // something else.
    void close()
    {
        if (closed)
            return;
        ::close(ways[0].from);
        ::close(ways[0].to);
        closed = true;
    }
};

} // namespace

struct TcpRelay::State {
    std::list<Pair> pairs;
};

TcpRelay::TcpRelay(const QString& targetAddress, quint16 targetPort, std::chrono::microseconds delay)
    : targetAddress_(targetAddress), targetPort_(targetPort), delay_(delay)
{
    listener_ = relay_io::listenOnLoopback(&port_, 16);
    if (listener_ < 0)
        throw std::runtime_error("the relay cannot listen");
    // The destructor does not run when a constructor throws, so the listener has to be closed
    // here.
    try {
        wakePipe_ = std::make_unique<relay_io::WakePipe>();
    } catch (...) {
        ::close(listener_);
        throw;
    }
    // Started last, because loop() uses the listener and the pipe at once.
    thread_ = std::thread([this] { loop(); });
}

TcpRelay::~TcpRelay()
{
    // Set before the wake, so that the loop finds it as soon as poll() returns.
    stopping_ = true;
    wake();
    thread_.join();
    ::close(listener_);
}

QString TcpRelay::hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

void TcpRelay::wake()
{
    wakePipe_->wake();
}

void TcpRelay::faultAfter(Fault fault, Direction direction, qint64 bytes)
{
    // connections_ is the number the next connection will get: after three, numbered 0 to 2, this
    // passes 3.
    arm(fault, direction, bytes, connections_);
}

void TcpRelay::faultOnCurrentAfter(Fault fault, Direction direction, qint64 bytes)
{
    // With no connection accepted yet this passes -1, and the first one to come qualifies.
    arm(fault, direction, bytes, connections_ - 1);
}

void TcpRelay::arm(Fault fault, Direction direction, qint64 bytes, int from)
{
    faultFrom_ = from;
    faultDirection_ = direction == Direction::ToServer ? 0 : 1;
    faultAt_ = bytes;
    // Stored last: a kind other than 0 is what arms the fault, and the loop then finds the other
    // values already set.
    faultKind_ = fault == Fault::Cut ? 1 : 2;
    wake();
}

void TcpRelay::cutNow() { command_ = 1; wake(); }
void TcpRelay::stallNow() { command_ = 2; wake(); }
void TcpRelay::resume() { command_ = 3; wake(); }

qint64 TcpRelay::carried(Direction direction) const
{
    return carried_[direction == Direction::ToServer ? 0 : 1];
}

void TcpRelay::loop()
{
    State state;
    std::vector<char> piece(kReadPiece);
    auto hit = [this](Pair& pair, int kind) {
        faultHit_ = true;
        if (kind == 1)
            pair.close();
        else
            pair.stalled = true;
    };
    while (!stopping_) {
        // The exchange takes the command, so it runs once. There is a single slot: a second
        // command given before the loop looks replaces the first. It acts on the present pairs
        // only, not on later connections.
        if (const int command = command_.exchange(0)) {
            for (Pair& pair : state.pairs) {
                if (command == 3)
                    pair.stalled = false;
                else
                    hit(pair, command);
            }
        }
        // Closed pairs go only here, before the poll entries are built. Later in the round the
        // list may grow at its end but not shrink, so positions in it keep matching positions in
        // fds.
        state.pairs.remove_if([](const Pair& pair) { return pair.closed; });

        std::vector<pollfd> fds{{wakePipe_->readEnd(), POLLIN, 0}, {listener_, POLLIN, 0}};
        auto now = Clock::now();
        auto timeout = std::chrono::milliseconds(100);
        for (Pair& pair : state.pairs) {
            for (Way& way : pair.ways) {
                short fromEvents = 0;
                short toEvents = 0;
                if (!pair.stalled) {
                    // A full queue stops the polling for input, so the kernel's buffers fill up
                    // and TCP slows the sender.
                    if (!way.sourceEnded && way.queued < kQueueLimit)
                        fromEvents = POLLIN;
                    if (!way.queue.empty()) {
                        // Rounded up: with 300 microseconds left the wait is 1 ms, where rounding
                        // down would give 0 and a busy loop until the chunk is due.
                        if (way.queue.front().due <= now)
                            toEvents = POLLOUT;
                        else
                            timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(way.queue.front().due - now));
                    }
                }
                // Added even when no events are wanted, so that each pair takes exactly four
                // entries.
                fds.push_back({way.from, fromEvents, 0});
                fds.push_back({way.to, toEvents, 0});
            }
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
        wakePipe_->drain();
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ::socket(targetAddress_.contains(QLatin1Char(':')) ? AF_INET6 : AF_INET,
                                            SOCK_STREAM | SOCK_CLOEXEC, 0);
                bool ok = server >= 0;
                if (ok && targetAddress_.contains(QLatin1Char(':'))) {
                    sockaddr_in6 target{};
                    target.sin6_family = AF_INET6;
                    target.sin6_port = htons(targetPort_);
                    ::inet_pton(AF_INET6, targetAddress_.toLatin1().constData(), &target.sin6_addr);
                    ok = ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
                } else if (ok) {
                    sockaddr_in target{};
                    target.sin_family = AF_INET;
                    target.sin_port = htons(targetPort_);
                    ::inet_pton(AF_INET, targetAddress_.toLatin1().constData(), &target.sin_addr);
                    ok = ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
                }
                // A failed connect drops the client and leaves connections_ as it is, so the
                // attempt uses up no number.
                if (!ok) {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                } else {
                    // Only now, after connect(), which on a blocking socket returns its final
                    // result.
                    makeNonBlocking(client);
                    makeNonBlocking(server);
                    Pair& pair = state.pairs.emplace_back();
                    pair.ways[0].from = client;
                    pair.ways[0].to = server;
                    pair.ways[1].from = server;
                    pair.ways[1].to = client;
                    pair.number = connections_++;
                    // A fault at byte 0 hits as soon as the connection is there.
                    if (faultKind_ != 0 && faultAt_ == 0 && pair.number >= faultFrom_) {
                        // The exchange disarms the fault as it is used, so it hits one connection
                        // only.
                        hit(pair, faultKind_.exchange(0));
                    }
                }
            }
        }
        std::size_t pairIndex = 0;
        // poll() may have waited, so the time is taken again; otherwise chunks that came due
        // meanwhile would be held back.
        now = Clock::now();
        for (Pair& pair : state.pairs) {
            // The pipe and the listener take entries 0 and 1. The second pair therefore starts at
            // 6: 6 and 7 are its way to the server, 8 and 9 its way to the client.
            const std::size_t base = 2 + 4 * pairIndex++;
            // Pairs accepted just now have no poll entries yet.
            if (base + 4 > fds.size())
                break;
            for (int w = 0; w < 2 && !pair.closed; ++w) {
                Way& way = pair.ways[w];
                const pollfd& from = fds[base + 2 * static_cast<std::size_t>(w)];
                const pollfd& to = fds[base + 2 * static_cast<std::size_t>(w) + 1];
                if (pair.stalled)
                    continue;
                if (from.revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(way.from, piece.data(), piece.size(), 0);
                    if (n > 0) {
                        way.queue.push_back(Chunk{std::vector<char>(piece.begin(), piece.begin() + n), 0, now + delay_});
                        way.queued += static_cast<std::size_t>(n);
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        // Only noted here: queued bytes still have to go out before the other side
                        // is told of the end.
                        way.sourceEnded = true;
                    }
                }
                if (to.revents & (POLLERR | POLLHUP)) {
                    pair.close();
                    break;
                }
                while ((to.revents & POLLOUT) && !way.queue.empty() && way.queue.front().due <= now && !pair.closed
                       && !pair.stalled) {
                    Chunk& chunk = way.queue.front();
                    std::size_t length = chunk.bytes.size() - chunk.sent;
                    const bool armed = faultKind_ != 0 && faultDirection_ == w && pair.number >= faultFrom_;
                    // With faultAt_ at 100 and 60 bytes carried, a chunk of 80 is cut to 40, so
                    // the fault hits after byte 100.
                    if (armed)
                        length = static_cast<std::size_t>(std::min<qint64>(static_cast<qint64>(length), faultAt_ - way.carried));
                    // If exactly faultAt_ bytes had gone before the fault was armed, length is 0:
                    // nothing is sent and the check below hits at once.
                    const ssize_t n = length == 0 ? 0 : ::send(way.to, chunk.bytes.data() + chunk.sent, length, MSG_NOSIGNAL);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EINTR)
                            pair.close();
                        break;
                    }
                    chunk.sent += static_cast<std::size_t>(n);
                    way.queued -= static_cast<std::size_t>(n);
                    way.carried += n;
                    carried_[w] += n;
                    // chunk refers to the removed element after this, so the lines below must not
                    // use it.
                    if (chunk.sent == chunk.bytes.size())
                        way.queue.pop_front();
                    if (armed && way.carried >= faultAt_) {
                        hit(pair, faultKind_.exchange(0));
                        break;
                    }
                    // A short send means that the socket's buffer is full; the rest waits for the
                    // next POLLOUT.
                    if (static_cast<std::size_t>(n) < length)
                        break;
                }
                // Passes on the end of one direction only, after its last byte. The other
                // direction may go on, and the pair closes when both have ended.
                if (!pair.closed && way.sourceEnded && way.queue.empty() && !way.shutDown) {
                    ::shutdown(way.to, SHUT_WR);
                    way.shutDown = true;
                }
            }
            if (!pair.closed && pair.ways[0].shutDown && pair.ways[1].shutDown)
                pair.close();
        }
    }
    for (Pair& pair : state.pairs)
        pair.close();
}
