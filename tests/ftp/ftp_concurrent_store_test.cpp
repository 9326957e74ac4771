// Several connections of one client at once against real servers, each its own TIdFTP on a
// thread of its own, as a run with "connections" above 1 uses them: many small files in active
// mode, each checked by size after its store. A store that fails goes back to the queue and its
// connection is made anew, as the run hands the file to a connection again; every file must
// arrive whole.
//
// pyftpdlib loses track of sockets when several connections store in active mode at once: the
// connector of an earlier PORT keeps the descriptor number of the socket it handed over to that
// transfer, and when the connection's next PORT, PASV or end closes it, it takes whatever socket
// of another connection has that number by now out of the server's event loop. That socket is
// then never served again: a data connection whose end the server never reads, a PORT it never
// answers, a transfer it stops reading, a control connection it stops reading. The client ends
// such a store after the short waits (the wait for the file's end, the wait for the data
// connection) or the read and write deadlines, and the file gets another store.
#include "ftp_client_fixture.h"
#include "support/real_ftp_server.h"

#include <deque>
#include <mutex>

namespace {

using namespace std::chrono_literals;

constexpr int kFiles = 100;
constexpr int kConnections = 4;

// The files still to store, handed out one at a time; a failed one comes back.
class FileQueue {
public:
    explicit FileQueue(int count)
    {
        for (int i = 0; i < count; ++i)
            waiting_.push_back(i);
    }
    std::optional<int> take()
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty())
            return std::nullopt;
        const int file = waiting_.front();
        waiting_.pop_front();
        return file;
    }
    void giveBack(int file)
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(file);
    }

private:
    std::mutex mutex_;
    std::deque<int> waiting_;
};

QString fileName(int file)
{
    return QStringLiteral("f%1.bin").arg(file);
}

class FtpConcurrentStores : public ::testing::TestWithParam<RealFtpServer::Kind> {};

TEST_P(FtpConcurrentStores, EveryFileArrivesOverFourActiveConnections)
{
    QString whyNot;
    const auto server = RealFtpServer::start(GetParam(), {}, &whyNot);
    if (!server)
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i)
        writeWholeFile(dir.filePath(fileName(i)), patternBytes(8192, i));

    FileQueue queue(kFiles);
    std::vector<std::thread> connections;
    for (int c = 0; c < kConnections; ++c) {
        connections.emplace_back([&] {
            TIdFTP ftp;
            FtpCallRecorder calls;
            pointAsGuest(ftp, calls, server->host(), 20s);
            ftp.Options.DataEndTimeout = 2s;
            while (const std::optional<int> file = queue.take()) {
                try {
                    if (!ftp.Connected()) {
                        ftp.Connect();
                        ftp.ChangeDir(server->uploadFolder());
                    }
                    ftp.Put(dir.filePath(fileName(*file)), fileName(*file));
                    if (ftp.Size(fileName(*file)) != 8192)
                        queue.giveBack(*file);
                } catch (const EIdException&) {
                    queue.giveBack(*file);
                    ftp.Disconnect();
                }
            }
            if (ftp.Connected())
                ftp.Disconnect();
        });
    }
    for (std::thread& connection : connections)
        connection.join();

    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(readWholeFile(server->uploadDir() + QLatin1Char('/') + fileName(i)), patternBytes(8192, i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpConcurrentStores, ::testing::ValuesIn(everyServerKind()), ServerKindName());

} // namespace
