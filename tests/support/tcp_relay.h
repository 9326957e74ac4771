#pragma once
// A TCP relay on a free 127.0.0.1 port in front of a server, for faults a real server does not
// make and links slower than loopback: every connection it accepts is carried on to the target,
// byte for byte, on a thread of its own.
// - A fault armed with faultAfter() hits the first connection accepted from then on that carries
//   the given number of bytes in one direction (faultOnCurrentAfter(): the connection accepted
//   last, counting its bytes from its start): Cut closes both sides at once (the server "drops" the link); Stall
//   carries nothing more either way and leaves both sides open (the link "hangs"), until
//   resume() or the relay's end. cutNow() and stallNow() do the same at once.
// - A delay holds every byte that long in each direction (a long link), without limiting the
//   rate: what arrives is read at once and written out when its time has come.
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace relay_io {
class WakePipe;
}

class TcpRelay {
public:
    enum class Direction { ToServer, ToClient };
    enum class Fault { Cut, Stall };

    TcpRelay(const QString& targetAddress, quint16 targetPort,
             std::chrono::microseconds delay = std::chrono::microseconds::zero());
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    quint16 port() const { return port_; }
    QString hostAndPort() const; // "127.0.0.1:<port>"

    void faultAfter(Fault fault, Direction direction, qint64 bytes);
    void faultOnCurrentAfter(Fault fault, Direction direction, qint64 bytes);
    void cutNow();
    void stallNow();
    void resume();

    // Bytes carried in one direction on all connections so far.
    qint64 carried(Direction direction) const;
    // Connections accepted so far.
    int connections() const { return connections_; }
    // True once a fault has hit.
    bool faultHit() const { return faultHit_; }

private:
    struct State;
    void loop();

    QString targetAddress_;
    quint16 targetPort_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    std::unique_ptr<relay_io::WakePipe> wakePipe_;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> faultHit_{false};
    std::atomic<qint64> carried_[2] = {0, 0};
    // The armed fault, read by the relay's thread: kind (0 none, 1 cut, 2 stall), direction, at.
    std::atomic<int> faultKind_{0};
    std::atomic<int> faultDirection_{0};
    std::atomic<qint64> faultAt_{0};
    // The first connection (numbered from 0 in the order accepted) the fault may hit: a fault
    // meant for a new connection must not hit an old one still sending its last bytes.
    std::atomic<int> faultFrom_{0};
    void arm(Fault fault, Direction direction, qint64 bytes, int from);
    // Commands: 1 cut now, 2 stall now, 3 resume.
    std::atomic<int> command_{0};
    std::thread thread_;
    void wake();
};
