#pragma once
// A link with a round-trip time for the benchmarks: a TCP relay on a free 127.0.0.1 port in front
// of a server on 127.0.0.1, holding every byte half the round trip in each direction before it
// passes it on. The bandwidth is not limited: what arrives is read at once, queued with the time
// it is due and written out in order when that time has come; the end of a stream (a half
// close) is held the same way.
//
// A new connection also costs what a real link's handshake costs where the server speaks
// first: nothing reaches the server before 1.5 round trips after the accept, nothing reaches
// the client before 2 (the kernel still completes the client's connect() on loopback at once).
//
// With Protocol::Ftp the relay also carries passive data connections: each "227 ... (h1,h2,h3,
// h4,p1,p2)" and "229 ... (|||port|)" reply on a control connection opens a relay port of its
// own for the data port the server named (one connection, with the same delay) and the reply
// is rewritten to name 127.0.0.1 and that port. Active mode (PORT, EPRT) is not carried: the
// server would connect to the client directly.
//
// One thread runs the whole relay on a poll loop; the destructor stops it and closes everything.
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace relay_io {
class WakePipe;
}

class DelayingRelay {
public:
    enum class Protocol { Plain, Ftp };

    // Throws std::runtime_error when it cannot listen.
    DelayingRelay(quint16 targetPort, std::chrono::microseconds roundTrip, Protocol protocol);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    quint16 port() const { return port_; }
    QString hostAndPort() const; // "127.0.0.1:<port>"

    // Connections accepted so far (control and data), and passive replies rewritten.
    int connections() const { return connections_; }
    int passiveReplies() const { return passiveReplies_; }
    // CPU seconds the relay's thread has used so far: it runs inside the benchmark's process,
    // whose own CPU use it would otherwise swell.
    double cpuSeconds() const { return cpuNanoseconds_ / 1e9; }

private:
    void loop();

    quint16 targetPort_;
    std::chrono::microseconds oneWay_;
    Protocol protocol_;
    int listener_ = -1;
    std::unique_ptr<relay_io::WakePipe> wakePipe_;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> passiveReplies_{0};
    std::atomic<long long> cpuNanoseconds_{0};
    std::thread thread_;
};
