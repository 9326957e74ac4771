// Benchmark of the SFTP store: a large file goes to a local OpenSSH sshd (started here, as the
// tests start it) by our SFTP transport and by OpenSSH's own sftp client in batch mode, the same
// file, alternately, several rounds each; first over loopback, then through a relay that holds
// every byte 25 ms in each direction (a long link, where only many writes in flight keep the
// speed). Each transfer includes the connection, the log-in, the folder and the disconnect, for
// both clients, which log in with the same key. Prints each round, the median wall times, CPU
// seconds per GiB, and a "ratio: <ours/sftp medians>" line per link.
//
//   bench_sftp_store [--mib 512] [--rounds 5]
//
// Needs root (sshd); exits with 2 and the reason otherwise.
#include "platform/sftp/sftp_transport.h"
#include "support/bench_support.h"
#include "support/sshd_server.h"
#include "support/tcp_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A zero delay sends both clients straight to sshd. A positive one puts a relay in between, and
// since it applies in each direction, 25 ms adds 50 ms to every round trip.
struct Link {
    const char* name;
    std::chrono::microseconds delay;
};

// Uploads the file once through our transport. The object and the login are filled in before the
// clock starts, so only the calls from connecting to disconnecting are timed. Failures arrive as
// exceptions, which main catches.
BenchSample storeWithOurs(const QString& server, const QString& knownHosts, const QString& keyFolder,
                          const QString& path, const QString& remoteName)
{
    SftpTransport transport;
    transport.knownHostsPath = knownHosts;
    transport.keyFolder = keyFolder;
    ServerLogin login;
    login.server = server;
    login.user = SshdServer::user();
    login.password = SshdServer::password();
    // RUSAGE_SELF covers all threads of this process, so work the transport might do on other
    // threads is counted, along with anything else the process does meanwhile.
    const double cpuBefore = cpuSecondsOf(RUSAGE_SELF);
    const auto start = Clock::now();
    transport.connectAndLogIn(login);
    transport.changeFolder(SshdServer::uploadFolder());
    transport.store(path, remoteName, 0, std::nullopt);
    transport.disconnect();
    const auto end = Clock::now();
    return BenchSample{std::chrono::duration<double>(end - start).count(), cpuSecondsOf(RUSAGE_SELF) - cpuBefore};
}

// Uploads the file once with the sftp program. What to upload and where is written in the batch
// file, and in batch mode sftp stops with a non-zero status when a put fails, which the status
// check below relies on.
BenchSample storeWithSftp(quint16 port, const QString& knownHosts, const QString& key, const QString& batch)
{
    // IdentitiesOnly and IdentityAgent=none hold sftp to the key given with -i.
    // StrictHostKeyChecking=yes refuses a host missing from the known hosts file, so that file
    // must already name this very port.
    const std::vector<std::string> arguments = {
        "sftp", "-q", "-b", batch.toStdString(), "-P", std::to_string(port),
        "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + knownHosts.toStdString(),
        "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-i", key.toStdString(),
        SshdServer::user().toStdString() + "@127.0.0.1"};
    // These pointers borrow the text of the strings in arguments, which must therefore stay alive
    // and unchanged until the spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // RUSAGE_CHILDREN counts a child only once it has been waited for, so the second reading has
    // to follow waitpid. The difference belongs to sftp alone as long as no other child is reaped
    // in between.
    const double cpuBefore = cpuSecondsOf(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "sftp", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start sftp (Debian package openssh-client)\n");
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    // A client that was killed or gave up early would yield a misleadingly short time, so the
    // whole benchmark ends instead of recording it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sftp failed (status %d)\n", status);
        std::exit(2);
    }
    return BenchSample{std::chrono::duration<double>(end - start).count(), cpuSecondsOf(RUSAGE_CHILDREN) - cpuBefore};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions(argc, argv);
    const qint64 size = options.mebibytes * 1024 * 1024;
    // Without this variable neither client can find a running ssh agent and offer its keys. The
    // spawned sftp inherits the changed environment.
    qunsetenv("SSH_AUTH_SOCK");

    const std::unique_ptr<SshdServer> server = startBenchSshd();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("payload.bin"));
    if (!dir.isValid() || !writeLargeFile(path, size)) {
        std::fprintf(stderr, "cannot write the %lld MiB file\n", static_cast<long long>(options.mebibytes));
        return 2;
    }
    // ssh-keygen made it with mode 0600, as ssh insists.
    const QString key = QDir(server->clientKeyFolder()).filePath(QStringLiteral("id_ed25519"));

    std::printf("sshd on %s; file: %lld MiB; rounds: %d\n", qPrintable(server->hostAndPort()),
                static_cast<long long>(options.mebibytes), options.rounds);
    for (const Link& link : {Link{"loopback", std::chrono::microseconds::zero()}, Link{"delayed 25 ms each way", std::chrono::milliseconds(25)}}) {
        std::unique_ptr<TcpRelay> relay;
        quint16 port = server->port();
        // With a relay, both clients are given its port instead of sshd's, so they travel the same
        // link. The relay lives until the end of this pass of the loop.
        if (link.delay.count() > 0) {
            relay = std::make_unique<TcpRelay>(server->address(), server->port(), link.delay);
            port = relay->port();
        }
        const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
        // Drops the first field, the host, and keeps the rest of the line, because the entry has
        // to be rewritten for the port the clients really use, which may be the relay's.
        const QString keyPart = server->knownHostsLine().section(QLatin1Char(' '), 1);
        {
            QFile file(knownHosts);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 2;
            // OpenSSH writes a host on a non-default port as [host]:port. Truncating removed the
            // previous link's entry, and the enclosing block closes the file so that its content
            // is on disk for the clients.
            file.write(QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(keyPart).toUtf8());
        }
        const QString batch = dir.filePath(QStringLiteral("batch"));
        {
            QFile file(batch);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 2;
            // The name sftp.bin must match remoteName in the loop below, where the size of the
            // stored file is checked.
            file.write(QStringLiteral("put %1 %2/sftp.bin\n").arg(path, SshdServer::uploadFolder()).toUtf8());
        }
        std::printf("link: %s\n", link.name);
        std::vector<double> oursWall, sftpWall;
        double oursCpu = 0, sftpCpu = 0;
        for (int round = 1; round <= options.rounds; ++round) {
            // Odd rounds start with ours and even rounds with sftp, so neither client always gets
            // the place right after the other.
            const bool oursFirst = round % 2 == 1;
            for (const bool ours : {oursFirst, !oursFirst}) {
                const QString remoteName = ours ? QStringLiteral("ours.bin") : QStringLiteral("sftp.bin");
                const QString stored = QDir(server->uploadDir()).filePath(remoteName);
                // Clearing the target makes each upload create a new file and keeps a leftover
                // from passing the size check. The sync then writes out pending data before the
                // clock starts, so earlier writes don't slow this transfer.
                QFile::remove(stored);
                ::sync();
                BenchSample sample;
                // storeWithSftp ends the process itself when the client fails, which is why the
                // message here speaks of our transport.
                try {
                    sample = ours ? storeWithOurs(QStringLiteral("sftp://127.0.0.1:%1").arg(port), knownHosts,
                                                  server->clientKeyFolder(), path, remoteName)
                                  : storeWithSftp(port, knownHosts, key, batch);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "our transport failed: %s\n", e.what());
                    return 2;
                }
                // QFileInfo reports size 0 for a missing file, so an upload that never reached
                // this folder is caught here as well as a short one.
                if (QFileInfo(stored).size() != size) {
                    std::fprintf(stderr, "%s: the stored file has the wrong size\n", ours ? "ours" : "sftp");
                    return 2;
                }
                QFile::remove(stored);
                (ours ? oursWall : sftpWall).push_back(sample.wallSeconds);
                (ours ? oursCpu : sftpCpu) += sample.cpuSeconds;
                std::printf("round %d %-4s %7.3f s wall %6.3f s cpu  %7.1f MiB/s\n", round, ours ? "ours" : "sftp",
                            sample.wallSeconds, sample.cpuSeconds,
                            static_cast<double>(options.mebibytes) / sample.wallSeconds);
                std::fflush(stdout);
            }
        }
        // The CPU seconds are summed over all rounds, so they are divided by all the data sent:
        // 512 MiB in 5 rounds is 2.5 GiB. The CPU figures are thus averages, while the wall times
        // are medians.
        const double gibibytes = static_cast<double>(size) * options.rounds / (1024.0 * 1024.0 * 1024.0);
        const double oursMedian = median(oursWall);
        const double sftpMedian = median(sftpWall);
        std::printf("median wall (%s): ours %.3f s, sftp %.3f s\n", link.name, oursMedian, sftpMedian);
        std::printf("cpu per GiB (%s): ours %.3f s, sftp %.3f s\n", link.name, oursCpu / gibibytes, sftpCpu / gibibytes);
        // Below 1 means ours was faster: medians of 2.0 s and 2.5 s give 0.800.
        std::printf("ratio: %.3f (%s)\n", oursMedian / sftpMedian, link.name);
        std::fflush(stdout);
    }
    return 0;
}
