#pragma once
// A D-Bus session bus of the test's own: dbus-daemon (Debian package dbus) with a configuration
// the test writes, which reads no configuration or service folder of the host, so nothing
// installed can be started on it; its socket lies in a temporary folder of its own. Ready when
// start() returns: dbus-daemon prints its address (--print-address) only once it listens.
// Stopped by the destructor.
//
//     QString whyNot;
//     auto bus = PrivateSessionBus::start(&whyNot);
//     if (!bus)
//         GTEST_SKIP() << whyNot.toStdString();
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <memory>

class PrivateSessionBus {
public:
    // Nothing, with the reason in *whyNot, when dbus-daemon is not installed. Throws
    // std::runtime_error with dbus-daemon's own output when it does not start.
    static std::unique_ptr<PrivateSessionBus> start(QString* whyNot);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The address dbus-daemon printed ("unix:path=...,guid=..."), for DBUS_SESSION_BUS_ADDRESS.
    QByteArray address() const { return address_; }

private:
    PrivateSessionBus() = default;

    QTemporaryDir folder_;
    pid_t pid_ = -1;
    QByteArray address_;
};
