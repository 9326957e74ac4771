#pragma once
// What the transfer benchmarks share: a large file of repeatable bytes, the reference client
// (curl in active mode, timed with its CPU use), and the median.
#include "support/real_ftp_server.h"
#include "support/sshd_server.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// The transfer benchmarks' command line: --mib <size> --rounds <n> --server vsftpd|pyftpdlib.
struct BenchOptions {
    qint64 mebibytes = 512;
    int rounds = 5;
    RealFtpServer::Kind server = RealFtpServer::Kind::Vsftpd;
};
BenchOptions parseBenchOptions(int argc, char** argv);
// The server the options name, or pyftpdlib where vsftpd cannot run (not root); exits when
// neither starts.
std::unique_ptr<RealFtpServer> startBenchServer(const BenchOptions& options);
// A local sshd with the tests' account (made first where it is missing, as root); ends the
// benchmark with the reason when there is none.
std::unique_ptr<SshdServer> startBenchSshd();

struct BenchSample {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// The medians of rounds that alternate between the program ("window") and curl, so that
// neither always pays for the other's disk writeback; each round is printed as it ends.
// `beforeEach` runs before each transfer, outside the timed part (removing the copy the last
// round stored, so that no transfer pays for the server truncating an old copy).
struct AlternatingMedians {
    double window = 0, curl = 0, windowCpu = 0, curlCpu = 0;
};
AlternatingMedians runAlternating(int rounds, const std::function<BenchSample()>& window,
                                  const std::function<BenchSample()>& curl,
                                  const std::function<void()>& beforeEach = {});

// CPU seconds (user + system) of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN).
double cpuSecondsOf(int who);
double median(std::vector<double> values);
bool writeLargeFile(const QString& path, qint64 size);
// Runs `program` (looked up on PATH) with these arguments and waits for it, timed with its CPU
// use; exits when it cannot start or does not end with status 0.
BenchSample runClient(const std::string& program, const std::vector<std::string>& arguments);
// runClient for curl.
BenchSample runCurl(const std::vector<std::string>& arguments);
// Stores the file with `curl -T ... --ftp-port 127.0.0.1` as the guest; exits on failure.
BenchSample storeWithCurl(const RealFtpServer& server, const QString& path, const QString& remoteName);

// The display a window benchmark runs on, set up before the QApplication exists: the one named
// by QT_QPA_PLATFORM or DISPLAY when there is one, otherwise an Xvfb of its own (a real X
// server, as a user has), stopped again by the destructor. Exits when Xvfb cannot start.
class BenchDisplay {
public:
    BenchDisplay();
    ~BenchDisplay();
    BenchDisplay(const BenchDisplay&) = delete;
    BenchDisplay& operator=(const BenchDisplay&) = delete;
    // After the QApplication exists: the Qt platform and where its display comes from, e.g.
    // "xcb (Xvfb :3 started by the benchmark)".
    QString description() const;

private:
    pid_t xvfb_ = -1;
    std::string display_;
};

// Peak resident memory of this process: reset the high-water mark before the part to measure,
// read it after (in MiB; 0 where the system does not keep one).
void resetPeakResidentMemory();
double peakResidentMebibytes();
