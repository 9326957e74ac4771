#include "support/bench_support.h"

#include <QFile>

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
                                                                     : RealFtpServer::Kind::Vsftpd;
    }
    return options;
}

double cpuSecondsOf(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool writeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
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

BenchSample storeWithCurl(const RealFtpServer& server, const QString& path, const QString& remoteName)
{
    const std::string url = QStringLiteral("ftp://%1%2/%3")
                                .arg(server.host(), server.uploadFolder(), remoteName)
                                .toStdString();
    const std::string file = path.toStdString();
    const std::string credentials =
        std::string(RealFtpServer::kGuestUser) + ':' + RealFtpServer::kGuestPassword;
    std::vector<const char*> argv = {"curl", "-sS", "-T", file.c_str(), url.c_str(), "--ftp-port",
                                     "127.0.0.1", "-u", credentials.c_str(), nullptr};

    const double cpuBefore = cpuSecondsOf(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start curl\n");
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed (status %d)\n", status);
        std::exit(2);
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(),
                       cpuSecondsOf(RUSAGE_CHILDREN) - cpuBefore};
}
