/*
 * Gives the benchmarks their common ground: option parsing, test data, timed client runs, memory
 * and CPU readings, and the servers and display they need. A timed run yields a BenchSample of
 * wall and CPU seconds, and runAlternating gathers such samples from two callbacks and reduces
 * them to medians. CPU figures are differences of running totals, so a child process must be
 * waited for before the second reading. Where a server, client or display can't be had, the
 * helpers print the reason and end the process with status 2.
 */
#include "support/bench_support.h"

#include <QFile>
#include <QGuiApplication>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {
double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
} // namespace

// Reads the arguments as pairs of option and value. A last option without a value is ignored, an
// unknown one is skipped together with its value, and whatever isn't given keeps the default from
// BenchOptions. A server name other than pyftpdlib or proftpd selects vsftpd.
BenchOptions parseBenchOptions(int argc, char** argv)
{
    BenchOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib")
            options.mebibytes = std::stoll(argv[i + 1]);
        else if (option == "--rounds")
            options.rounds = std::stoi(argv[i + 1]);
        else if (option == "--server")
            options.server = std::string(argv[i + 1]) == "pyftpdlib" ? RealFtpServer::Kind::Pyftpdlib
                             : std::string(argv[i + 1]) == "proftpd" ? RealFtpServer::Kind::Proftpd
                                                                      : RealFtpServer::Kind::Vsftpd;
    }
    return options;
}

// Adds user and system time. The total runs from the start of the process, so callers read it
// before and after and subtract.
double cpuSecondsOf(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sorts its own copy, so the caller's samples keep their order. An even count averages the middle
// two: 1, 2, 4, 10 gives 3. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Fills the file by repeating one 4 MiB block, so memory use doesn't grow with the size: 10 MiB is
// written as 4, 4 and 2. Returns false on a failed open or a short write.
bool writeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed makes the block the same in every run. The state wraps at 32 bits, and its
    // top byte is used because the low bits of such a generator repeat after short periods.
    quint32 state = 12345;
    for (char& c : block) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Runs a program to its end and measures it. It returns only after a successful exit, so callers
// need no error check.
BenchSample runClient(const std::string& program, const std::vector<std::string>& arguments)
{
    // The pointers borrow from program and arguments, which outlive the spawn. The program's name
    // goes first, as argv[0], and a null ends the list.
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    const double cpuBefore = cpuSecondsOf(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The clock stops once waitpid has returned. That call also adds the child's time to
    // RUSAGE_CHILDREN, so the reading in the returned sample must stay behind it.
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
        std::exit(2);
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(),
                       cpuSecondsOf(RUSAGE_CHILDREN) - cpuBefore};
}

BenchSample runCurl(const std::vector<std::string>& arguments)
{
    return runClient("curl", arguments);
}

BenchSample storeWithCurl(const RealFtpServer& server, const QString& path, const QString& remoteName)
{
    // No slash stands between the host and the folder, so uploadFolder() has to begin with one.
    const std::string url = QStringLiteral("ftp://%1%2/%3")
                                .arg(server.host(), server.uploadFolder(), remoteName)
                                .toStdString();
    const std::string credentials =
        std::string(RealFtpServer::kGuestUser) + ':' + RealFtpServer::kGuestPassword;
    // The --ftp-port option selects active mode: curl listens on the given address and the server
    // connects back for the data. With -sS curl shows no progress but still prints errors.
    return runCurl({"-sS", "-T", path.toStdString(), url, "--ftp-port", "127.0.0.1", "-u", credentials});
}

// Starts Xvfb only if neither variable names a platform or display; an empty value counts as
// unset. It has to run before the QGuiApplication is created, since Qt picks its platform and
// display then.
BenchDisplay::BenchDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if ((platform && *platform) || (display && *display))
        return;

    // Xvfb picks a free display number itself and writes it to the descriptor we give it.
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The write end stays inheritable, as Xvfb must receive it under this same number. The read
    // end is closed on exec, so it remains with the benchmark.
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Its chatter about fonts and keymaps is of no interest here.
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr,
                                       const_cast<char* const*>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "no display and Xvfb cannot start (Debian package xvfb)\n");
        std::exit(2);
    }
    // The parent has closed its copy of the write end, so if Xvfb dies the read below meets end of
    // file at once instead of waiting out the 15 seconds.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, so the loop looks at
        // the clock about every 100 ms.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    // The destructor doesn't run for an object whose constructor calls exit, so Xvfb is stopped
    // and reaped here.
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not report its display\n");
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
        std::exit(2);
    }
    // A reported 99 becomes ":99". Setting it in the environment hands it to Qt and to child
    // processes.
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
}

BenchDisplay::~BenchDisplay()
{
    // The check matters because kill with 0 or a negative number would signal a whole group of
    // processes. Waiting afterwards keeps Xvfb from staying behind as a zombie.
    if (xvfb_ > 0) {
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
    }
}

// Needs a QGuiApplication, because the platform name is empty before one exists.
QString BenchDisplay::description() const
{
    const QString platform = QGuiApplication::platformName();
    if (xvfb_ > 0)
        return QStringLiteral("%1 (Xvfb %2 started by the benchmark)").arg(platform, QString::fromStdString(display_));
    if (platform == QLatin1String("xcb"))
        return QStringLiteral("xcb (DISPLAY=%1)").arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    return platform;
}

void resetPeakResidentMemory()
{
    // Writing 5 to clear_refs resets the peak (VmHWM) to the present resident size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // If the file can't be opened the peak is simply not reset, and later readings still include
    // earlier use.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

double peakResidentMebibytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives the value in kB, so "VmHWM: 204800 kB" becomes 200.0. A missing line or
        // an unreadable file gives 0.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Calls both callbacks once per round. The optional beforeEach and the sync come before each call,
// so preparation and leftover disk writes stay out of a sample timed inside the callback.
AlternatingMedians runAlternating(int rounds, const std::function<BenchSample()>& window,
                                  const std::function<BenchSample()>& curl, const std::function<void()>& beforeEach)
{
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if (beforeEach)
                beforeEach();
            ::sync();
            // Round 0 runs window then curl, round 1 curl then window, and so on, so slow drift of
            // the machine affects both alike.
            const bool windowTurn = (round + turn) % 2 == 0;
            const BenchSample s = windowTurn ? window() : curl();
            (windowTurn ? ours : theirs).push_back(s.wallSeconds);
            (windowTurn ? oursCpu : theirsCpu).push_back(s.cpuSeconds);
            std::printf("round %d %s %.3f s, cpu %.3f s\n", round + 1, windowTurn ? "window:" : "curl:  ",
                        s.wallSeconds, s.cpuSeconds);
            std::fflush(stdout);
        }
    }
    return AlternatingMedians{median(ours), median(theirs), median(oursCpu), median(theirsCpu)};
}

std::unique_ptr<SshdServer> startBenchSshd()
{
    QString whyNot;
    std::unique_ptr<SshdServer> server;
    try {
        // The account is prepared only when running as root. A failure may come as an exception or
        // as a null server with whyNot filled in, and both end in the same message and exit.
        if (::geteuid() == 0)
            SshdServer::prepareAccount();
        server = SshdServer::start({}, &whyNot);
    } catch (const std::exception& e) {
        whyNot = QString::fromUtf8(e.what());
    }
    if (!server) {
        std::fprintf(stderr, "sshd unavailable: %s\n", qPrintable(whyNot));
        std::exit(2);
    }
    return server;
}

std::unique_ptr<RealFtpServer> startBenchServer(const BenchOptions& options)
{
    QString whyNot;
    auto server = RealFtpServer::start(options.server, {}, &whyNot);
    // Only vsftpd has a substitute. When proftpd or pyftpdlib was asked for and can't start, the
    // benchmark ends rather than measure another server.
    if (!server && options.server == RealFtpServer::Kind::Vsftpd)
        server = RealFtpServer::startPyftpdlib({}, &whyNot);
    if (!server) {
        std::fprintf(stderr, "no FTP server: %s\n", qPrintable(whyNot));
        std::exit(2);
    }
    return server;
}
