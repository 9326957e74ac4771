/*
 * A single poll loop accepts clients, opens a matching connection to the target for each, and
 * moves bytes both ways through queues of chunks stamped with the time they may leave. Replies on
 * an FTP control connection first pass through rewritePassive(), which calls back into the loop to
 * open a one-shot listener; the data connection made there then takes the same accept and queue
 * path. Listeners and pairs are local to loop(), so they need no lock, and other threads read only
 * the atomic counters. They are kept in lists because entries are appended while references and
 * iterators to older ones are in use.
 */
#include "support/delaying_relay.h"

#include "support/relay_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using relay_io::kQueueLimit;
using relay_io::kReadPiece;
using relay_io::makeNonBlocking;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Bytes that share one due time. `sent` is the length of the part already written, so a partial
// send resumes where it stopped.
struct Chunk {
    std::string bytes;
    std::size_t sent = 0;
    Clock::time_point due;
};

// One direction of a connection. The two ways of a pair hold the same two descriptors, swapped.
struct Way {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    // Unsent bytes in `queue`, compared with kQueueLimit to decide whether to read on. An
    // unfinished line in `partialLine` is counted only once it becomes a chunk.
    std::size_t queued = 0;
    // Nothing goes out before this (the handshake's share of the delay).
    Clock::time_point floor;
    // Once set, nothing more is read from `from`, and `endDue` holds the time the end may be
    // passed on.
    bool sourceEnded = false;
    Clock::time_point endDue;
    bool shutDown = false;
    // A control connection's replies, read line by line for the passive replies.
    bool rewrite = false;
    std::string partialLine;

    // With a 100 ms round trip and a floor 150 ms after the accept, a byte arriving at 20 ms is
    // due at 150, not 70; one arriving at 120 ms is due at 170. Later arrivals never get an
    // earlier due time, so checking the front of the queue is enough.
    Clock::time_point dueFor(Clock::time_point arrival, std::chrono::microseconds oneWay) const
    {
        return std::max(arrival + oneWay, floor);
    }
    bool finished() const { return shutDown; }
};

struct Pair {
    Way ways[2]; // [0] to the server, [1] to the client
    bool closed = false;
    // Closing the descriptors of ways[0] covers ways[1] too. The flag prevents a second close,
    // which could hit a descriptor number already reused; the entry itself stays listed until the
    // next turn of the loop.
    void close()
    {
        if (closed)
            return;
        ::close(ways[0].from);
        ::close(ways[0].to);
        closed = true;
    }
};

// A listening socket and the address its connections are forwarded to. A one-shot one serves a
// single data connection.
struct Listener {
    int fd = -1;
    sockaddr_in target{};
    bool oneShot = false;
    bool closed = false;
};

// Rewrites a passive reply (227 or 229) to name `relayPort` on 127.0.0.1; `open` is given the
// server's data address and gives the relay's port for it, or nothing. Other lines stay as
// they are.
std::string rewritePassive(const std::string& line, const std::function<std::optional<quint16>(sockaddr_in)>& open)
{
    static const std::regex pasv(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))");
    // The delimiter may be any printable character, as long as the same one stands in all four
    // places.
    static const std::regex epsv(R"(\(([!-~])\1\1(\d{1,5})\1\))");
    std::smatch match;
    if (line.rfind("227 ", 0) == 0 && std::regex_search(line, match, pasv)) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        const std::string host = match.str(1) + '.' + match.str(2) + '.' + match.str(3) + '.' + match.str(4);
        // An address part over 255 is refused here, and the line passes unchanged.
        if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1)
            return line;
        // The port comes as high and low byte: 19,137 gives 19 * 256 + 137 = 5001.
        target.sin_port = htons(static_cast<quint16>(std::stoi(match.str(5)) * 256 + std::stoi(match.str(6))));
        const std::optional<quint16> port = open(target);
        if (!port)
            return line;
        // The reverse split: port 40000 is written as 156,64. Prefix and suffix keep the reply's
        // text and its line ending.
        return match.prefix().str() + "127,0,0,1," + std::to_string(*port / 256) + ',' + std::to_string(*port % 256)
               + match.suffix().str();
    }
    if (line.rfind("229 ", 0) == 0 && std::regex_search(line, match, epsv)) {
        // The data connection goes to the control connection's address: the server's, 127.0.0.1.
        sockaddr_in target = loopback(static_cast<quint16>(std::stoi(match.str(2))));
        const std::optional<quint16> port = open(target);
        if (!port)
            return line;
        const std::string d = match.str(1);
        return match.prefix().str() + '(' + d + d + d + std::to_string(*port) + d + ')' + match.suffix().str();
    }
    return line;
}

} // namespace

DelayingRelay::DelayingRelay(quint16 targetPort, std::chrono::microseconds roundTrip, Protocol protocol)
    : targetPort_(targetPort), oneWay_(roundTrip / 2), protocol_(protocol)
{
    listener_ = relay_io::listenOnLoopback(&port_, 64);
    if (listener_ < 0)
        throw std::runtime_error("the relay cannot listen");
    try {
        // The destructor does not run when a constructor throws, so the listener has to be closed
        // by hand here.
        wakePipe_ = std::make_unique<relay_io::WakePipe>();
    } catch (...) {
        ::close(listener_);
        throw;
    }
    // Started last, because loop() uses the listener, the pipe and the settings at once.
    thread_ = std::thread([this] { loop(); });
}

DelayingRelay::~DelayingRelay()
{
    // The flag is set before the wake-up, so the woken loop sees it and need not sit out its poll
    // timeout. The listener is closed only after the join, since the loop polls it until then.
    stopping_ = true;
    wakePipe_->wake();
    thread_.join();
    ::close(listener_);
}

QString DelayingRelay::hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

void DelayingRelay::loop()
{
    std::list<Listener> listeners;
    listeners.push_back(Listener{listener_, loopback(targetPort_), false, false});
    std::list<Pair> pairs;
    std::vector<char> piece(kReadPiece);

    // The port is already listening when the rewritten reply is queued, so the client can connect
    // as soon as it reads it. The new entry is polled from the next turn on.
    auto openDataPort = [&](sockaddr_in target) -> std::optional<quint16> {
        quint16 port = 0;
        const int fd = relay_io::listenOnLoopback(&port, 64);
        if (fd < 0)
            return std::nullopt;
        listeners.push_back(Listener{fd, target, true, false});
        ++passiveReplies_;
        return port;
    };

    auto accept = [&](Listener& listener) {
        const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket is still blocking here, so the result of connect() is known at once; on
        // failure the client is simply closed.
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&listener.target), sizeof listener.target) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        makeNonBlocking(client);
        makeNonBlocking(server);
        const auto now = Clock::now();
        Pair& pair = pairs.emplace_back();
        pair.ways[0].from = client;
        pair.ways[0].to = server;
        // Three one-way times are the 1.5 round trips and four, below, the 2: with a 100 ms round
        // trip, 150 and 200 ms after the accept.
        pair.ways[0].floor = now + 3 * oneWay_;
        pair.ways[1].from = server;
        pair.ways[1].to = client;
        pair.ways[1].floor = now + 4 * oneWay_;
        // Only server replies on control connections are rewritten. File data must pass untouched,
        // even where a line of it starts with "227 ".
        pair.ways[1].rewrite = protocol_ == Protocol::Ftp && !listener.oneShot;
        ++connections_;
        if (listener.oneShot) {
            ::close(listener.fd);
            listener.closed = true;
        }
    };

    // Queues what arrived at `now` on `way`; a control connection's replies go line by line.
    auto arrive = [&](Way& way, const char* bytes, std::size_t length, Clock::time_point now) {
        if (!way.rewrite) {
            way.queue.push_back(Chunk{std::string(bytes, length), 0, way.dueFor(now, oneWay_)});
            way.queued += length;
            return;
        }
        // If "220 hel" arrives and then "lo\r\n331 x", the first read queues nothing; the second
        // queues "220 hello\r\n" and keeps "331 x". The delay counts from the read that completed
        // the line.
        way.partialLine.append(bytes, length);
        std::size_t start = 0;
        std::string out;
        for (std::size_t end; (end = way.partialLine.find('\n', start)) != std::string::npos; start = end + 1)
            out += rewritePassive(way.partialLine.substr(start, end + 1 - start), openDataPort);
        way.partialLine.erase(0, start);
        if (!out.empty()) {
            way.queued += out.size();
            way.queue.push_back(Chunk{std::move(out), 0, way.dueFor(now, oneWay_)});
        }
    };

    while (!stopping_) {
        timespec used{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpuNanoseconds_ = static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec;
        // Closed entries are dropped only here, where no iterator or poll index refers to them.
        pairs.remove_if([](const Pair& pair) { return pair.closed; });
        listeners.remove_if([](const Listener& listener) { return listener.closed; });

        // The wake-up pipe, each listener, then each pair's client and server.
        std::vector<pollfd> fds{{wakePipe_->readEnd(), POLLIN, 0}};
        for (const Listener& listener : listeners)
            fds.push_back({listener.fd, POLLIN, 0});
        auto now = Clock::now();
        auto timeout = std::chrono::milliseconds(100);
        auto wakeAt = [&](Clock::time_point due) {
            // Rounded up: a chunk due in 0.4 ms would otherwise give a timeout of 0 and make the
            // loop spin until then.
            if (due > now)
                timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        };
        for (Pair& pair : pairs) {
            short events[2] = {0, 0}; // client, server
            for (int w = 0; w < 2; ++w) {
                Way& way = pair.ways[w];
                const int fromSide = w == 0 ? 0 : 1;
                const int toSide = 1 - fromSide;
                // A full queue stops the reading, so TCP itself holds the sender back.
                if (!way.sourceEnded && way.queued < kQueueLimit)
                    events[fromSide] |= POLLIN;
                if (!way.queue.empty()) {
                    // Write readiness is asked for only once something is due; an idle socket is
                    // nearly always writable and would end each poll at once.
                    if (way.queue.front().due <= now)
                        events[toSide] |= POLLOUT;
                    else
                        wakeAt(way.queue.front().due);
                } else if (way.sourceEnded && !way.shutDown) {
                    wakeAt(way.endDue);
                }
            }
            // A socket with nothing to wait for stays out: a hung-up one would wake poll at once.
            fds.push_back({events[0] ? pair.ways[0].from : -1, events[0], 0});
            // poll() ignores a descriptor of -1, but the entry stays so that each pair takes
            // exactly two places.
            fds.push_back({events[1] ? pair.ways[0].to : -1, events[1], 0});
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
        wakePipe_->drain();

        now = Clock::now();
        std::size_t index = 1;
        // Pairs and listeners made below have no poll entries yet: count them first.
        const std::size_t listenerCount = listeners.size();
        // New entries are appended at the end, so the first `pairCount` pairs are still the ones
        // polled.
        const std::size_t pairCount = pairs.size();
        {
            auto listener = listeners.begin();
            for (std::size_t i = 0; i < listenerCount; ++i, ++listener, ++index) {
                if (fds[index].revents & POLLIN)
                    accept(*listener);
            }
        }
        auto pair = pairs.begin();
        for (std::size_t p = 0; p < pairCount; ++p, ++pair, index += 2) {
            const short revents[2] = {fds[index].revents, fds[index + 1].revents};
            if ((revents[0] | revents[1]) & POLLERR) {
                pair->close();
                continue;
            }
            for (int w = 0; w < 2 && !pair->closed; ++w) {
                Way& way = pair->ways[w];
                if (!way.sourceEnded && (revents[w] & (POLLIN | POLLHUP))) {
                    const ssize_t n = ::recv(way.from, piece.data(), piece.size(), 0);
                    if (n > 0) {
                        arrive(way, piece.data(), static_cast<std::size_t>(n), now);
                    } else if (n == 0) {
                        // A last line without a newline is passed on as it is, so no bytes are
                        // lost at the end of the stream.
                        if (!way.partialLine.empty()) {
                            way.queued += way.partialLine.size();
                            way.queue.push_back(Chunk{std::move(way.partialLine), 0, way.dueFor(now, oneWay_)});
                            way.partialLine.clear();
                        }
                        way.sourceEnded = true;
                        way.endDue = way.dueFor(now, oneWay_);
                    } else if (errno != EAGAIN && errno != EINTR) {
                        pair->close();
                        break;
                    }
                }
                while (!way.queue.empty() && way.queue.front().due <= now) {
                    Chunk& chunk = way.queue.front();
                    const ssize_t n = ::send(way.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EINTR)
                            pair->close();
                        break;
                    }
                    // A partial send keeps the chunk at the front: if 65536 of 100000 bytes went
                    // out, the next send starts at 65536.
                    chunk.sent += static_cast<std::size_t>(n);
                    way.queued -= static_cast<std::size_t>(n);
                    if (chunk.sent < chunk.bytes.size())
                        break;
                    way.queue.pop_front();
                }
                // The end is passed on only after all queued bytes. Shutting down just the sending
                // side leaves the other direction running.
                if (!pair->closed && way.sourceEnded && way.queue.empty() && !way.shutDown && way.endDue <= now) {
                    ::shutdown(way.to, SHUT_WR);
                    way.shutDown = true;
                }
            }
            if (!pair->closed && pair->ways[0].finished() && pair->ways[1].finished())
                pair->close();
        }
    }
    for (Pair& pair : pairs)
        pair.close();
    for (Listener& listener : listeners) {
        // listener_ is left to the destructor.
        if (listener.fd != listener_)
            ::close(listener.fd);
    }
}
