#pragma once
// What the transfer benchmarks share: a large file of repeatable bytes, the reference client
// (curl in active mode, timed with its CPU use), and the median.
#include "support/real_ftp_server.h"

#include <QString>
#include <vector>

// The transfer benchmarks' command line: --mib <size> --rounds <n> --server vsftpd|pyftpdlib.
struct BenchOptions {
    qint64 mebibytes = 512;
    int rounds = 5;
    RealFtpServer::Kind server = RealFtpServer::Kind::Vsftpd;
};
BenchOptions parseBenchOptions(int argc, char** argv);

struct BenchSample {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// CPU seconds (user + system) of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN).
double cpuSecondsOf(int who);
double median(std::vector<double> values);
bool writeLargeFile(const QString& path, qint64 size);
// Stores the file with `curl -T ... --ftp-port 127.0.0.1` as the guest; exits on failure.
BenchSample storeWithCurl(const RealFtpServer& server, const QString& path, const QString& remoteName);
