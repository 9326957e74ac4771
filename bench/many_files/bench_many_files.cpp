// Many small files in one send run of the real main window: the files are undescribed and the
// warning is answered "continue", as a user would. Against it, on the same files and the same
// server, in turns (each round starts with the next one):
// - curl storing them all on one connection (curl -T "{a,b,...}" ftp://.../dir/);
// - lftp mirroring the folder over several connections at once (mirror -R -P <connections>);
// - with --sftp instead: OpenSSH's sftp client putting them (sftp -b with "put <folder>/*"),
//   to a local sshd (started here, as the tests start it), both logging in with the same key.
// FTP runs go to a real FTP server on loopback (vsftpd, or pyftpdlib where vsftpd cannot run).
//
// --rtt <ms> puts a relay in front of the server that holds every byte half that time in each
// direction (bench/support/delaying_relay.h), a long link without a bandwidth limit; the
// program and the other clients all connect to the relay. FTP then runs in passive mode for
// all three (the program's "passive=1", curl's --ftp-pasv, lftp's ftp:passive-mode on): the
// relay rewrites the 227/229 replies so that data connections go through it as well, which it
// cannot do for active mode's connections from the server. Without --rtt all three run in
// active mode on loopback, the data connections to 127.0.0.1.
//
// --checks 0 writes "verify=0" too: the program then stores as curl and lftp do, without asking
// the server about each stored copy (by default it checks each by its size or checksum).
//
// --connections <n> (1 to 8) is written as "connections=<n>" into setup.ini's [main] section
// before the program loads its settings, and is lftp's -P; curl and sftp use one connection.
//
// Every run of 2,000 files leaves thousands of loopback connections in TIME_WAIT for a minute;
// with many of them each new port takes the kernel a long search, which can make a run ten times
// slower. Each run therefore waits until fewer than kQuietTimeWait are left (and says so).
//
// Each transfer includes connecting, logging in and disconnecting. Before each run the files of
// the previous run of the same client are removed on the server, so that every run creates its
// files. Runs on the display it finds or on an Xvfb of its own, and names the platform. Prints
// each round, the medians, the ratios and the program's peak resident memory during the runs;
// the last line is "ratio: <window/curl medians>" (with --sftp "ratio: <window/sftp medians>").
// The CPU figures leave out the relay's own thread.
//
//   build/bench/many_files/bench_many_files [--files 2000] [--kib 8] [--rounds 3]
//       [--server vsftpd|pyftpdlib] [--connections 1] [--rtt 0] [--sftp] [--checks 1]
// for example
//   bench_many_files --files 100 --kib 8 --rtt 50 --connections 4
//   bench_many_files --files 100 --kib 8 --rtt 50 --connections 4 --sftp
//   bench_many_files --files 2000 --kib 8 --connections 4
//
// --sftp needs root (sshd and its test account); it exits with 2 and the reason otherwise.
#include "support/bench_support.h"
#include "support/bench_windows.h"
#include "support/delaying_relay.h"
#include "support/sshd_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int files = 2000;
    qint64 kib = 8;
    int rounds = 3;
    int connections = 1;
    int rttMilliseconds = 0;
    bool sftp = false;
    bool checks = true;
    BenchOptions server;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    // parseBenchOptions reads pairs: it gets the command line without the one flag.
    std::vector<char*> pairs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--sftp") == 0) {
            options.sftp = true;
            continue;
        }
        pairs.push_back(argv[i]);
        if (i + 1 >= argc)
            break;
        const char* value = argv[++i];
        pairs.push_back(argv[i]);
        if (qstrcmp(argv[i - 1], "--files") == 0)
            options.files = std::max(1, std::atoi(value));
        else if (qstrcmp(argv[i - 1], "--kib") == 0)
            options.kib = std::max(0LL, std::atoll(value));
        else if (qstrcmp(argv[i - 1], "--rounds") == 0)
            options.rounds = std::max(1, std::atoi(value));
        else if (qstrcmp(argv[i - 1], "--connections") == 0)
            options.connections = std::clamp(std::atoi(value), 1, 8);
        else if (qstrcmp(argv[i - 1], "--rtt") == 0)
            options.rttMilliseconds = std::max(0, std::atoi(value));
        else if (qstrcmp(argv[i - 1], "--checks") == 0)
            options.checks = std::atoi(value) != 0;
    }
    options.server = parseBenchOptions(static_cast<int>(pairs.size()), pairs.data());
    return options;
}

// One of the clients that take turns: its name, a run, and what to clear before it.
struct Contender {
    const char* name;
    std::function<BenchSample()> run;
    std::function<void()> clear;
    std::vector<double> wall, cpu;
};

// Connections in TIME_WAIT on this machine (Linux's /proc/net/sockstat), or -1 where unknown.
int connectionsInTimeWait()
{
    QFile sockstat(QStringLiteral("/proc/net/sockstat"));
    if (!sockstat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = sockstat.readAll().simplified().split(' ');
    for (qsizetype i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == "tw")
            return fields[i + 1].toInt();
    }
    return -1;
}

constexpr int kQuietTimeWait = 6000;

void waitForFewTimeWaitConnections()
{
    const auto start = Clock::now();
    while (connectionsInTimeWait() >= kQuietTimeWait && Clock::now() - start < std::chrono::seconds(90))
        QThread::msleep(500);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    if (waited >= 1)
        std::printf("(waited %.0f s for fewer than %d connections in TIME_WAIT)\n", waited, kQuietTimeWait);
}

// Runs every contender once per round, round r starting with contender r (so that none always
// pays for another's disk writeback), printing each run as it ends.
void runInTurns(int rounds, std::vector<Contender>& contenders)
{
    const std::size_t n = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < n; ++turn) {
            Contender& c = contenders[(static_cast<std::size_t>(round) + turn) % n];
            c.clear();
            waitForFewTimeWaitConnections();
            ::sync();
            const BenchSample s = c.run();
            c.wall.push_back(s.wallSeconds);
            c.cpu.push_back(s.cpuSeconds);
            const std::string label = std::string(c.name) + ':';
            std::printf("round %d %-7s %.3f s, cpu %.3f s\n", round + 1, label.c_str(), s.wallSeconds, s.cpuSeconds);
            std::fflush(stdout);
        }
    }
}

BenchSample sendInTheWindow(ProgramWindows& windows, const DelayingRelay* relay)
{
    for (int i = 0; i < windows.form1.Queue.count(); ++i)
        windows.form1.Queue.setSent(i, false);
    continueAtWarning();
    const double relayBefore = relay ? relay->cpuSeconds() : 0;
    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    QTest::mouseClick(windows.form1.Button1, Qt::LeftButton);
    waitForRunEnd(windows);
    const auto end = Clock::now();
    const double cpu = cpuSecondsOf(RUSAGE_SELF) - cpuBefore - ((relay ? relay->cpuSeconds() : 0) - relayBefore);
    for (int i = 0; i < windows.form1.Queue.count(); ++i) {
        if (!windows.form1.Queue.item(i).sent) {
            std::fprintf(stderr, "the run did not send %s\n", qPrintable(windows.form1.Queue.item(i).localPath));
            std::exit(2);
        }
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(), cpu};
}

// Exits unless `folder` on the server's disk holds every file with its size.
void expectStored(const char* client, const QString& folder, const QStringList& names, qint64 size)
{
    for (const QString& name : names) {
        if (QFileInfo(QDir(folder).filePath(name)).size() != size) {
            std::fprintf(stderr, "%s did not store %s\n", client, qPrintable(name));
            std::exit(2);
        }
    }
}

void removeFiles(const QString& folder, const QStringList& names)
{
    for (const QString& name : names)
        QFile::remove(QDir(folder).filePath(name));
}

// setup.ini as the program finds it at its start: the connections to use and, through the
// relay, passive mode.
bool writeSettings(const QString& folder, int connections, bool passive, bool checks)
{
    QFile file(QDir(folder).filePath(QStringLiteral("setup.ini")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "[main]\r\n";
    if (passive)
        text += "passive=1\r\n";
    text += "connections=" + QByteArray::number(connections) + "\r\n";
    if (!checks)
        text += "verify=0\r\n";
    return file.write(text) == text.size();
}

void printFigures(std::vector<Contender>& contenders)
{
    QStringList walls, cpus;
    for (const Contender& c : contenders) {
        walls << QStringLiteral("%1: %2 s").arg(QLatin1String(c.name)).arg(median(c.wall), 0, 'f', 3);
        cpus << QStringLiteral("%1: %2 s").arg(QLatin1String(c.name)).arg(median(c.cpu), 0, 'f', 3);
    }
    std::printf("median %s\n", qPrintable(walls.join(QStringLiteral(", "))));
    std::printf("median cpu %s\n", qPrintable(cpus.join(QStringLiteral(", "))));
    std::printf("peak resident memory during the runs: %.1f MiB\n", peakResidentMebibytes());
    // The last contender's ratio last: the figure the line "ratio:" has always named.
    const double window = median(contenders.front().wall);
    for (std::size_t i = contenders.size() - 1; i >= 2; --i)
        std::printf("ratio window/%s: %.3f\n", contenders[i].name, window / median(contenders[i].wall));
    std::printf("ratio: %.3f\n", window / median(contenders[1].wall));
}

std::unique_ptr<DelayingRelay> relayFor(const Options& options, quint16 port, DelayingRelay::Protocol protocol)
{
    if (options.rttMilliseconds == 0)
        return nullptr;
    return std::make_unique<DelayingRelay>(port, std::chrono::milliseconds(options.rttMilliseconds), protocol);
}

void printLink(const Options& options, const DelayingRelay* relay, const char* mode)
{
    if (relay)
        std::printf("link: relay %s with a round trip of %d ms, %s\n", qPrintable(relay->hostAndPort()),
                    options.rttMilliseconds, mode);
    else
        std::printf("link: loopback, %s\n", mode);
    std::printf("connections: %d (window's setup.ini%s)\n", options.connections,
                options.sftp ? "; sftp one" : ", lftp -P; curl one");
    std::printf("the window's checks of stored copies: %s\n", options.checks ? "on (the default)" : "off (verify=0)");
}

int benchFtp(const Options& options, const QString& work, const QString& folder, const QStringList& names,
             const QStringList& paths, const BenchDisplay& display)
{
    const auto server = startBenchServer(options.server);
    const auto relay = relayFor(options, server->port(), DelayingRelay::Protocol::Ftp);
    const bool passive = relay != nullptr;
    const QString host = relay ? relay->hostAndPort() : server->host();
    if (!writeSettings(work, options.connections, passive, options.checks))
        return 2;

    ProgramTransports transports;
    ProgramWindows windows(benchServices(), transports.choice());
    if (!showWindowsReadyToSend(windows, host, server->uploadFolder(), paths))
        return 2;

    const qint64 size = options.kib * 1024;
    const QString uploads = server->uploadDir();
    const std::string credentials = std::string(RealFtpServer::kGuestUser) + ':' + RealFtpServer::kGuestPassword;
    const std::string files = (folder + QStringLiteral("/{") + names.join(QLatin1Char(',')) + QLatin1Char('}')).toStdString();
    const std::string curlUrl = QStringLiteral("ftp://%1%2/curl/").arg(host, server->uploadFolder()).toStdString();
    // No TLS attempt and no permissions after each file: the same commands as the others.
    const std::string lftpScript =
        QStringLiteral("set ftp:ssl-allow no; set ftp:passive-mode %1; set ftp:port-ipv4 127.0.0.1; "
                       "set net:max-retries 1; set net:timeout 60; open -u %2,%3 ftp://%4; "
                       "mirror -R --no-perms -P %5 %6 %7/lftp")
            .arg(passive ? QStringLiteral("on") : QStringLiteral("off"), QLatin1String(RealFtpServer::kGuestUser),
                 QLatin1String(RealFtpServer::kGuestPassword), host)
            .arg(options.connections)
            .arg(folder, server->uploadFolder())
            .toStdString();

    std::vector<Contender> contenders;
    contenders.push_back({"window", [&] { return sendInTheWindow(windows, relay.get()); },
                          [&] { removeFiles(uploads, names); }, {}, {}});
    contenders.push_back({"curl",
                          [&] {
                              std::vector<std::string> arguments{"-sS", "--ftp-create-dirs", "-T", files, curlUrl, "-u", credentials};
                              if (passive)
                                  arguments.push_back("--ftp-pasv");
                              else
                                  arguments.insert(arguments.end(), {"--ftp-port", "127.0.0.1"});
                              const BenchSample sample = runCurl(arguments);
                              expectStored("curl", QDir(uploads).filePath(QStringLiteral("curl")), names, size);
                              return sample;
                          },
                          [&] { QDir(QDir(uploads).filePath(QStringLiteral("curl"))).removeRecursively(); }, {}, {}});
    contenders.push_back({"lftp",
                          [&] {
                              const BenchSample sample = runClient("lftp", {"-c", lftpScript});
                              expectStored("lftp", QDir(uploads).filePath(QStringLiteral("lftp")), names, size);
                              return sample;
                          },
                          [&] { QDir(QDir(uploads).filePath(QStringLiteral("lftp"))).removeRecursively(); }, {}, {}});

    std::printf("platform: %s\n", qPrintable(display.description()));
    std::printf("server: %s, files: %d of %lld KiB, rounds: %d\n", qPrintable(server->name()), options.files,
                static_cast<long long>(options.kib), options.rounds);
    printLink(options, relay.get(), passive ? "passive mode" : "active mode");
    std::fflush(stdout);
    resetPeakResidentMemory();
    runInTurns(options.rounds, contenders);
    expectStored("the window", uploads, names, size);
    if (relay)
        std::printf("relay: %d connections, %d passive replies rewritten\n", relay->connections(), relay->passiveReplies());
    printFigures(contenders);
    return 0;
}

int benchSftp(const Options& options, const QString& work, const QString& folder, const QStringList& names,
              const QStringList& paths, const BenchDisplay& display)
{
    qunsetenv("SSH_AUTH_SOCK");
    const std::unique_ptr<SshdServer> server = startBenchSshd();
    const auto relay = relayFor(options, server->port(), DelayingRelay::Protocol::Plain);
    const quint16 port = relay ? relay->port() : server->port();
    if (!writeSettings(work, options.connections, false, options.checks))
        return 2;
    const QString knownHosts = QDir(work).filePath(QStringLiteral("known_hosts"));
    const QString batch = QDir(work).filePath(QStringLiteral("batch"));
    const QString remote = SshdServer::uploadFolder() + QStringLiteral("/sftp");
    {
        QFile file(knownHosts);
        QFile commands(batch);
        if (!file.open(QIODevice::WriteOnly) || !commands.open(QIODevice::WriteOnly))
            return 2;
        file.write(QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(server->knownHostsLine().section(QLatin1Char(' '), 1)).toUtf8());
        commands.write(QStringLiteral("-@mkdir %1\n@put %2/* %1/\n").arg(remote, folder).toUtf8());
    }

    ProgramTransports transports;
    transports.SFTP.knownHostsPath = knownHosts;
    transports.SFTP.keyFolder = server->clientKeyFolder();
    ProgramWindows windows(benchServices(), transports.choice());
    if (!showWindowsReadyToSend(windows, QStringLiteral("sftp://127.0.0.1:%1").arg(port), SshdServer::uploadFolder(),
                                paths, SshdServer::user(), SshdServer::password()))
        return 2;

    const qint64 size = options.kib * 1024;
    const QString uploads = server->uploadDir();
    // ssh-keygen made it with mode 0600, as ssh insists.
    const std::string key = QDir(server->clientKeyFolder()).filePath(QStringLiteral("id_ed25519")).toStdString();
    const std::vector<std::string> sftpArguments = {
        "-q", "-b", batch.toStdString(), "-P", std::to_string(port),
        "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + knownHosts.toStdString(),
        "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-i", key,
        SshdServer::user().toStdString() + "@127.0.0.1"};

    std::vector<Contender> contenders;
    contenders.push_back({"window", [&] { return sendInTheWindow(windows, relay.get()); },
                          [&] { removeFiles(uploads, names); }, {}, {}});
    contenders.push_back({"sftp",
                          [&] {
                              const BenchSample sample = runClient("sftp", sftpArguments);
                              expectStored("sftp", QDir(uploads).filePath(QStringLiteral("sftp")), names, size);
                              return sample;
                          },
                          [&] { QDir(QDir(uploads).filePath(QStringLiteral("sftp"))).removeRecursively(); }, {}, {}});

    std::printf("platform: %s\n", qPrintable(display.description()));
    std::printf("server: sshd, files: %d of %lld KiB, rounds: %d\n", options.files,
                static_cast<long long>(options.kib), options.rounds);
    printLink(options, relay.get(), "SFTP");
    std::fflush(stdout);
    resetPeakResidentMemory();
    runInTurns(options.rounds, contenders);
    expectStored("the window", uploads, names, size);
    if (relay)
        std::printf("relay: %d connections\n", relay->connections());
    printFigures(contenders);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const BenchDisplay display;
    QApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);

    QTemporaryDir work;
    const QString folder = QDir(work.path()).filePath(QStringLiteral("files"));
    QDir().mkpath(folder);
    QStringList names;
    const QByteArray bytes(static_cast<int>(options.kib * 1024), 'x');
    for (int i = 0; i < options.files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 2;
        names << name;
    }
    QDir::setCurrent(work.path());
    QStringList paths;
    for (const QString& name : names)
        paths << QDir(folder).filePath(name);

    return options.sftp ? benchSftp(options, work.path(), folder, names, paths, display)
                        : benchFtp(options, work.path(), folder, names, paths, display);
}
