/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it as a child process
 * and takes the bus address from the first line the daemon prints. start() fills the object step
 * by step, and the destructor goes by pid_, so a failure halfway is cleaned up like a normal end.
 */
#include "support/private_session_bus.h"

#include "support/server_process.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <chrono>
#include <optional>
#include <stdexcept>

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start(QString* whyNot)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        *whyNot = QStringLiteral("dbus-daemon is not installed (Debian package dbus, scripts/deps.sh test installs it)");
        return nullptr;
    }
    // Owned from here on: a throw further down runs the destructor, which stops a daemon already
    // started.
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
    if (!bus->folder_.isValid())
        throw std::runtime_error("cannot make a temporary folder for the bus");
    const QDir folder(bus->folder_.path());
    // A session bus on which every connection may own any name and talk to any other; no
    // <servicedir>, <include> or <standard_session_servicedirs/>: nothing can be activated.
    const QString config = folder.filePath(QStringLiteral("bus.conf"));
    // With unix:dir= the daemon makes a socket of its own naming in the folder, so the full
    // address is known only from what it prints.
    writeWholeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                               + QFile::encodeName(folder.path())
                               + "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n");
    const QString log = folder.filePath(QStringLiteral("bus.log"));
    std::optional<QByteArray> firstLine;
    // --nofork keeps the daemon in the spawned process, so pid_ is the one to stop. Descriptor 1
    // is its standard output, where the first line is awaited up to the deadline.
    bus->pid_ = server_process::spawnAndReadFirstLine(
        {QFile::encodeName(program).toStdString(), "--config-file=" + QFile::encodeName(config).toStdString(),
         "--nofork", "--nopidfile", "--print-address=1"},
        log, server_process::Clock::now() + server_process::kStartDeadline, &firstLine);
    const QByteArray address = firstLine ? firstLine->trimmed() : QByteArray();
    // No line at all leaves the address empty, so it fails this test just as an unexpected line
    // does.
    if (!address.startsWith("unix:"))
        throw std::runtime_error("dbus-daemon printed no address (" + address.toStdString()
                                 + "): " + readWholeFile(log).toStdString());
    bus->address_ = address;
    return bus;
}

// The daemon is stopped before the members go, so its folder is removed after it.
PrivateSessionBus::~PrivateSessionBus()
{
    if (pid_ > 0)
        server_process::stop(pid_, server_process::kStopDeadline);
}
