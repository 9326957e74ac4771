// Send runs over SFTP against a real sshd: the same log lines, marks and description files as
// over FTP, and the user asked about a host key that nothing knows yet.
#include "run/send_run_fixture.h"

#include "core/settings/settings_file.h"
#include "platform/sftp/sftp_transport.h"
#include "support/sshd_server.h"
#include "support/tcp_relay.h"

#include <QFile>

#include <atomic>

namespace {

// The base fixture drives the run; this class swaps in an SFTP transport with an sshd started anew
// for each test. Members are destroyed in reverse order, so the server goes first, then the
// transport, then the home folder.
class SftpSendRunTest : public SendRunFixture {
protected:
    // GTEST_SKIP returns from SetUp, so a machine where sshd cannot start skips the test with the
    // reason, and the null sshd is not dereferenced below or in a test body.
    void SetUp() override
    {
        SendRunFixture::SetUp();
        QString whyNot;
        sshd = SshdServer::start({}, &whyNot);
        if (!sshd)
            GTEST_SKIP() << whyNot.toStdString();
        pointAtSshd(*sshd, sftp, home);
        // A plain pointer to a member: the fixture keeps ownership. A test may point it elsewhere
        // before send(), as the broken-store test does with its hooked wrapper.
        otherTransport = &sftp;
    }

    // Reads the file straight from the server's folder on disk, so the check does not depend on
    // the transport under test.
    QByteArray uploadedOverSftp(const QString& name) const
    {
        return readWholeFile(QDir(sshd->uploadDir()).filePath(name));
    }

    QTemporaryDir home;
    SftpTransport sftp;
    std::unique_ptr<SshdServer> sshd;
};

TEST_F(SftpSendRunTest, AnUnknownHostKeyTrustedAlwaysThenTheRunGoesAsOverFtp)
{
    view.answer = 1;   // "Доверять всегда"
    // The 5 bytes over 3 MiB make the last piece a short one.
    const QString file = makeFile(QStringLiteral("report.bin"), 3 * 1024 * 1024 + 5);
    enqueue({file});
    // The texts are the folder, the remote name and the description; having them is what makes the
    // run store report.bin.txt beside report.bin.
    queue.replaceTexts(0, file, QStringLiteral("Отчёты"), QStringLiteral("report.bin"), QStringLiteral("Квартальный отчёт"));

    send();

    ASSERT_EQ(view.questions().size(), 1);
    EXPECT_TRUE(view.questions().first().heading.contains(sshd->hostAndPort()));
    EXPECT_TRUE(view.questions().first().details.contains(sshd->fingerprint()));
    // The answer must reach the settings file under host and port, because the second run below
    // finds the key there.
    EXPECT_EQ(config::trustedServers(settingsPath()).value(sshd->hostAndPort()), sshd->fingerprint());
    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report.bin")), readWholeFile(file));
    EXPECT_FALSE(uploadedOverSftp(QStringLiteral("report.bin.txt")).isEmpty());
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    const QStringList lines = view.logLines();
    for (const char* expected : {"Соединение установлено.", "Ожидание команд.", "Начата передача файла...",
                                 "Передача файла report.bin завершена успешно!", "Передача описания завершена",
                                 "Идёт отключение от сервера...", "Отключение завершено."})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
    expectLogFileMatchesLog();
    expectEndedCleanly();

    // The next run trusts the remembered key without asking.
    queue.setSent(0, false);
    // The first run marked the item sent; with the mark taken off, the same file goes out again.
    send();
    // The view counts questions per run: the one asked in the first run is no longer in the list.
    EXPECT_EQ(view.questions().size(), 0);
    EXPECT_TRUE(queue.item(0).sent);
}

TEST_F(SftpSendRunTest, AHostKeyRefusedEndsTheRunBeforeTheLogInEvenWithRetry)
{
    // With retry on, a failed connection could be tried again; a refused key must end the run
    // regardless, or the user would face the same question over and over.
    retry = true;
    enqueue({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_EQ(view.logLines().last(),
              QStringLiteral("The server's SSH host key was rejected: it is not known for this server. Its fingerprint is %1.")
                  .arg(sshd->fingerprint()));
    // This line is logged once the connection stands, before the key is judged, so it appears even
    // in a refused run. A second attempt would add a second one.
    EXPECT_EQ(view.logLines().count(QStringLiteral("Соединение установлено.")), 1) << "no further attempt";
    EXPECT_FALSE(QFile::exists(QDir(sshd->uploadDir()).filePath(QStringLiteral("a.bin"))));
}

// A stop around the connection attempt: tests/run/run_real_transport_test.cpp, over every
// transport.

// Files stored without a remote name are created under their local names, numbered where taken:
// each description goes beside the file it describes.
TEST_F(SftpSendRunTest, UnnamedFilesGetTheirDescriptionsBesideTheNamesTheyGot)
{
    // With the server's key already in known_hosts, the run starts without a question.
    writeWholeFile(sftp.knownHostsPath, (sshd->knownHostsLine() + QLatin1Char('\n')).toUtf8());
    QStringList paths;
    // Both files are called report.bin but lie in different folders, so their names collide on the
    // server. paths.size() is 0 and then 1, giving 1000 and 1001 bytes: swapped uploads would fail
    // the comparison.
    for (const QString& folder : {QStringLiteral("first"), QStringLiteral("second")}) {
        ASSERT_TRUE(QDir(filesDir.path()).mkpath(folder));
        paths << makeFile(folder + QStringLiteral("/report.bin"), 1000 + paths.size());
    }
    enqueue(paths);
    // The empty second text leaves the remote name open, so the name is settled only during the
    // store.
    describe(0, QStringLiteral("Отчёты"), QString(), QStringLiteral("Первый"));
    describe(1, QStringLiteral("Отчёты"), QString(), QStringLiteral("Второй"));

    send();

    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report.bin")), readWholeFile(paths[0]));
    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report-1.bin")), readWholeFile(paths[1]));
    // A description is Windows-1251 text with CRLF line ends: first the line naming the folder,
    // then the user's text.
    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report.bin.txt")),
              cp1251::encode(QStringLiteral("переложить в папку Отчёты\r\nПервый\r\n")));
    EXPECT_EQ(uploadedOverSftp(QStringLiteral("report-1.bin.txt")),
              cp1251::encode(QStringLiteral("переложить в папку Отчёты\r\nВторой\r\n")));
    // A description named after the empty remote name, instead of the name the file got, would end
    // up as ".txt".
    EXPECT_FALSE(QFile::exists(QDir(sshd->uploadDir()).filePath(QStringLiteral(".txt"))));
    EXPECT_EQ(view.logLines().count(QStringLiteral("Передача описания завершена")), 2);
    expectEndedCleanly();
}

// A store broken in the middle, by the stop button or by a link the relay drops, then the next
// run: with many writes in flight the server's copy is longer than what it acknowledged, and
// the run goes on from the server's copy all the same, once, and the file arrives byte for byte.
enum class Break { Stop, Drop };

struct BrokenStoreCase {
    const char* name;
    friend void PrintTo(const BrokenStoreCase& c, std::ostream* os) { *os << c.name; }
    Break how;
};

// Adds a relay that can cut the link and a wrapper that can call back during a store. The wrapper
// refers to sftp of the base class, which is constructed before it and destroyed after it.
class SftpBrokenStoreRun : public SftpSendRunTest, public ::testing::WithParamInterface<BrokenStoreCase> {
protected:
    static constexpr qint64 kMiB = 1024 * 1024;
    // Both breaks are set at half of this, 8 MiB, which leaves a good stretch of the file on
    // either side.
    static constexpr qint64 kSize = 16 * kMiB;

    std::unique_ptr<TcpRelay> relay;
    HookedTransport hookedSftp{sftp};
};

TEST_P(SftpBrokenStoreRun, TheNextRunResumesFromTheServersCopy)
{
    const BrokenStoreCase& c = GetParam();
    relay = std::make_unique<TcpRelay>(sshd->address(), sshd->port());
    // The relay listens on a port of its own, so the same key is listed a second time under that
    // port. section(' ', 1) drops the host field of the sshd line and keeps the key type and the
    // key.
    writeWholeFile(sftp.knownHostsPath,
                   (sshd->knownHostsLine() + QStringLiteral("\n[127.0.0.1]:%1 ").arg(relay->port())
                    + sshd->knownHostsLine().section(QLatin1Char(' '), 1) + QLatin1Char('\n'))
                       .toUtf8());
    // Only the dropped case goes through the relay; the stopped case talks to sshd directly.
    if (c.how == Break::Drop)
        connection.server = QStringLiteral("sftp://") + relay->hostAndPort();
    otherTransport = &hookedSftp;
    const QString path = makeFile(QStringLiteral("big.bin"), kSize);
    const QByteArray content = readWholeFile(path);
    const QString onDisk = QDir(sshd->uploadDir()).filePath(QStringLiteral("big.bin"));
    enqueue({path});

    // Half-way through the file, once the server's copy holds something to go on from.
    std::atomic<bool> stopped{false};
    if (c.how == Break::Stop) {
        hookedSftp.atFirstProgress(kSize / 2, [&] {
            stopped = true;
            // Progress counts bytes handed over, not bytes the server has written. Without this
            // wait the stop could come while the server's copy is still empty, and there would be
            // nothing to resume.
            waitForFileSize(onDisk, kMiB);
            run->requestStop();
        });
    } else {
        relay->faultAfter(TcpRelay::Fault::Cut, TcpRelay::Direction::ToServer, kSize / 2);
    }
    send();
    // Makes sure the break really happened; otherwise the file could have gone through whole and
    // the rest would prove nothing.
    ASSERT_TRUE(c.how == Break::Stop ? stopped.load() : relay->faultHit()) << view.logLines().join('\n').toStdString();
    ASSERT_FALSE(queue.item(0).sent);
    ASSERT_TRUE(view.logLines().contains(QStringLiteral("Не удалось передать файл %1").arg(path)));
    // The server may still be writing out what it received after the client is gone, so the size
    // counts only once the file is closed there. The next run must resume from exactly this
    // number.
    const std::optional<qint64> closedAt = sizeOnceClosed(onDisk);
    ASSERT_TRUE(closedAt) << "the server still holds its copy open 30 s after the run ended";
    const qint64 partial = *closedAt;
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, kSize);

    // The item is still unsent, so it needs no reset. The dropped case passes through the same
    // relay again, and this time the link has to hold.
    send();

    const QStringList lines = view.logLines();
    const QString shown = lines.join('\n');
    // Comparing the filtered list with a list of one line checks two things at once: the offset is
    // the server's size, and the resume happened only once.
    EXPECT_EQ(lines.filter(QStringLiteral("Resuming transfer at ")),
              QStringList{QStringLiteral("Resuming transfer at %1 bytes").arg(partial)})
        << shown.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Передача файла big.bin завершена успешно!"))) << shown.toStdString();
    EXPECT_EQ(readWholeFile(onDisk), content);
    EXPECT_TRUE(queue.item(0).sent);
    // A broken store is remembered by server, user, folder, remote name and local path. Once the
    // file has arrived the entry must be gone, or a later run could try to resume a finished file.
    EXPECT_FALSE(servers.brokenStoreFor(StoreTarget{connection.server, SshdServer::user(), connection.folder,
                                                    QStringLiteral("big.bin"), path})
                     .has_value());
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Breaks, SftpBrokenStoreRun,
                         ::testing::Values(BrokenStoreCase{"stopped", Break::Stop},
                                           BrokenStoreCase{"droppedThroughTheRelay", Break::Drop}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
