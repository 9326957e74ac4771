// The send run's own logic over a scripted transport without a network (support/fake_transport.h):
// what it stores where and in which order, a refused folder, a store broken at a byte and the
// resume that follows it, a stop in the middle of a file, a copy the server cut short, and the
// question about a server that could not be checked. The server adds nothing to these cases;
// the same cases over real servers are in run_real_transport_test.cpp.
#include "run/send_run_fixture.h"

#include "core/describe/description_file.h"
#include "core/settings/settings_file.h"
#include "support/fake_transport.h"

#include <QFile>

namespace {

constexpr qint64 kKiB = 1024;
const QString kFolder = QStringLiteral("incoming");
const QString kServer = QStringLiteral("files.example.org");

class RunLogicTest : public SendRunFixture {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        otherTransport = &fake;
        connection.server = kServer;
        connection.folder = kFolder;
        connection.guest = true;
    }

    QByteArray stored(const QString& name) const { return fake.file(kFolder, name); }
    // The transport's calls of the runs so far, without the connections' own.
    QStringList stores() const { return fake.calls().filter(QStringLiteral("store ")); }
    QString notSent(const QString& path) const { return QStringLiteral("Не удалось передать файл %1").arg(path); }

    // Asked on the window's thread while the worker waits: as a press of the stop button.
    void stopFromTheOwner()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run->requestStop(); },
                                  Qt::BlockingQueuedConnection);
    }

    FakeTransport fake;
};

TEST_F(RunLogicTest, StoresEachFileThenItsDescriptionBesideItAndMarksWhatArrived)
{
    const QString first = makeFile(QStringLiteral("first.bin"), 100 * kKiB + 3);
    const QString second = makeFile(QStringLiteral("second.bin"), 10);
    enqueue({first, second});
    describe(0, QStringLiteral("Отчёты"), QStringLiteral("report.bin"), QStringLiteral("Квартальный"));

    send();

    // Each stored copy is checked by its size: the server tells no checksum.
    EXPECT_EQ(fake.calls(),
              (QStringList{QStringLiteral("connect ") + kServer, QStringLiteral("cd incoming"),
                           QStringLiteral("store report.bin at 0"), QStringLiteral("size report.bin"),
                           QStringLiteral("store report.bin.txt at 0"), QStringLiteral("size report.bin.txt"),
                           QStringLiteral("store second.bin at 0"), QStringLiteral("size second.bin"),
                           QStringLiteral("disconnect")}));
    EXPECT_EQ(fake.lastLogin().user, QStringLiteral("Anonymous"));
    EXPECT_EQ(stored(QStringLiteral("report.bin")), readWholeFile(first));
    EXPECT_EQ(stored(QStringLiteral("report.bin.txt")),
              describe::descriptionFileBytes(QStringLiteral("Отчёты"), QStringLiteral("Квартальный")));
    EXPECT_EQ(stored(QStringLiteral("second.bin")), readWholeFile(second));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    const QStringList lines = view.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Передача файла first.bin завершена успешно!")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Передача описания завершена")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Передача файла second.bin завершена успешно!")));
    // Progress reaches each whole file, the bar starting at 0 for each store.
    EXPECT_TRUE(view.progressPositions().contains(100 * kKiB + 3));
    EXPECT_EQ(view.progressPositions().last(), 10);
    EXPECT_EQ(view.barBegins(), (QList<qint64>{0, 0, 0}));
    EXPECT_EQ(view.events().back().tally.sent, 2);
    EXPECT_EQ(view.events().back().tally.failed, 0);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

// A folder the server refuses ends the attempt before any store; with the retry box on, the next
// attempt connects anew and goes on.
struct RefusedFolderCase {
    const char* name;
    friend void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }
    bool retry;
};

class RunLogicRefusedFolder : public RunLogicTest, public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RunLogicRefusedFolder, EndsTheAttemptBeforeAnyStore)
{
    const RefusedFolderCase& c = GetParam();
    retry = c.retry;
    retryPause = std::chrono::milliseconds(10);
    fake.refuseFolder(kFolder, QStringLiteral("No such folder."));
    const QString file = makeFile(QStringLiteral("a.bin"), 100);
    enqueue({file});

    send();

    const QStringList lines = view.logLines();
    EXPECT_EQ(lines.count(QStringLiteral("No such folder.")), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(fake.calls().filter(QStringLiteral("connect ")).size(), c.retry ? 2 : 1);
    if (c.retry) {
        EXPECT_EQ(stores(), QStringList{QStringLiteral("store a.bin at 0")});
        EXPECT_EQ(stored(QStringLiteral("a.bin")), readWholeFile(file));
        EXPECT_TRUE(queue.item(0).sent);
        EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    } else {
        EXPECT_TRUE(stores().isEmpty());
        EXPECT_FALSE(queue.item(0).sent);
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    }
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, RunLogicRefusedFolder,
                         ::testing::Values(RefusedFolderCase{"withoutRetry", false}, RefusedFolderCase{"withRetry", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store broken at a byte, then the next run: it asks the server's size and goes on from it
// only when the server holds no more than was handed over and less than the whole file;
// otherwise the whole file goes again. A resumed copy counts only when the server's copy then
// has the local file's size.
constexpr qint64 kBreakAt = 96 * kKiB + 5;
constexpr qint64 kFileSize = 200 * kKiB + 7;

struct ResumeCase {
    const char* name;
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
    QList<qint64> told;  // what the server answers when asked for the size, one each; then the truth
    qint64 resumesAt;    // where the next run's store begins
    bool sent;           // the next run marks the file
};

class RunLogicResume : public RunLogicTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(RunLogicResume, TheNextRunGoesOnOnlyFromWhatTheServerSurelyHolds)
{
    const ResumeCase& c = GetParam();
    const QString path = makeFile(QStringLiteral("big.bin"), kFileSize);
    enqueue({path});
    fake.failStoreAt(QStringLiteral("big.bin"), kBreakAt);
    send();
    ASSERT_FALSE(queue.item(0).sent);
    ASSERT_TRUE(view.logLines().contains(FakeTransport::droppedMessage())) << view.logLines().join('\n').toStdString();
    ASSERT_TRUE(view.logLines().contains(notSent(path)));
    ASSERT_EQ(stored(QStringLiteral("big.bin")).size(), kBreakAt);

    fake.tellSizes(QStringLiteral("big.bin"), c.told);
    send();

    EXPECT_EQ(stores(), (QStringList{QStringLiteral("store big.bin at 0"), QStringLiteral("store big.bin at %1").arg(c.resumesAt)}));
    EXPECT_EQ(stored(QStringLiteral("big.bin")), readWholeFile(path));
    EXPECT_EQ(view.barBegins(), QList<qint64>{c.resumesAt});
    EXPECT_EQ(queue.item(0).sent, c.sent);
    if (!c.sent) {
        EXPECT_TRUE(view.logLines().contains(
            QStringLiteral("The file on the server has %1 bytes instead of %2.").arg(c.told.last()).arg(kFileSize)))
            << view.logLines().join('\n').toStdString();
        // Nothing of the broken store counts any more: the run after stores the whole file.
        send();
        EXPECT_EQ(stores().last(), QStringLiteral("store big.bin at 0"));
        EXPECT_TRUE(queue.item(0).sent);
    }
    expectEndedCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunLogicResume,
    ::testing::Values(ResumeCase{"serverHoldsWhatWasHandedOver", {}, kBreakAt, true},
                      ResumeCase{"serverTellsNoSize", {-1}, 0, true},
                      ResumeCase{"serverTellsNothingHeld", {0}, 0, true},
                      ResumeCase{"serverTellsMoreThanHandedOver", {kBreakAt + 1}, 0, true},
                      ResumeCase{"serverTellsTheWholeFile", {kFileSize}, 0, true},
                      ResumeCase{"serverTellsLess", {kBreakAt - 100}, kBreakAt - 100, true},
                      // After the resumed store the copy still has the broken store's size.
                      ResumeCase{"resumedCopyStaysShort", {kBreakAt, kBreakAt}, kBreakAt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop button in the middle of a file: the store ends there, no later file is tried, and the
// next run goes on from where the stop left the server's copy.
TEST_F(RunLogicTest, AStopInTheMiddleOfAFileEndsTheRunAndTheNextRunGoesOn)
{
    const QString big = makeFile(QStringLiteral("big.bin"), kFileSize);
    const QString next = makeFile(QStringLiteral("next.bin"), 10);
    enqueue({big, next});
    fake.atByte(64 * kKiB, [this] { stopFromTheOwner(); });

    send();

    const QStringList lines = view.logLines();
    EXPECT_TRUE(lines.contains(FakeTransport::stoppedMessage())) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(notSent(big)));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("next.bin")));
    EXPECT_EQ(stores(), QStringList{QStringLiteral("store big.bin at 0")});
    EXPECT_EQ(stored(QStringLiteral("big.bin")).size(), 64 * kKiB);
    // No progress past the stop.
    EXPECT_EQ(view.progressPositions().last(), 64 * kKiB);
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    expectEndedCleanly();

    send();

    EXPECT_EQ(stores().mid(1), (QStringList{QStringLiteral("store big.bin at %1").arg(64 * kKiB),
                                            QStringLiteral("store next.bin at 0")}));
    EXPECT_EQ(stored(QStringLiteral("big.bin")), readWholeFile(big));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    expectLogFileMatchesLog();
    expectEndedCleanly();
}

// A copy the server says it cut short is neither marked nor described, and the run goes on.
TEST_F(RunLogicTest, ACopyCutShortIsNotSentAndGetsNoDescription)
{
    const QString first = makeFile(QStringLiteral("first.bin"), 1000);
    const QString second = makeFile(QStringLiteral("second.bin"), 1000);
    enqueue({first, second});
    describe(0, QStringLiteral("Папка"), QStringLiteral("first.bin"), QStringLiteral("Описание"));
    fake.cutStoreShort(QStringLiteral("first.bin"));

    send();

    EXPECT_EQ(stores(), (QStringList{QStringLiteral("store first.bin at 0"), QStringLiteral("store second.bin at 0")}));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_TRUE(view.logLines().contains(notSent(first)));
    EXPECT_EQ(view.events().back().tally.sent, 1);
    EXPECT_EQ(view.events().back().tally.failed, 1);
    expectEndedCleanly();
}

// A server that cannot be checked: the user's answer decides. A refusal ends the run before the
// log-in whatever the retry box says; trusted for this run, a later connection of the same run
// (the retry after a refused folder) is not asked again, and the next run asks anew; trusted
// always, setup.ini remembers it and the next run does not ask.
class RunLogicTrust : public RunLogicTest, public ::testing::WithParamInterface<TrustAnswerCase> {};

TEST_P(RunLogicTrust, TheAnswerDecidesForTheRunOrForGood)
{
    const TrustAnswerCase& c = GetParam();
    UnknownServer unknown;
    unknown.server = kServer + QStringLiteral(":21");
    unknown.fingerprint = QStringLiteral("3A:91:07");
    unknown.reason = QStringLiteral("it is not issued by a trusted authority (self-signed certificate)");
    unknown.problems = {CertificateProblem{CertificateProblem::Kind::SelfSigned, QStringLiteral("self-signed certificate")}};
    fake.askTrust(unknown);
    view.answer = c.answer;
    retry = true;
    retryPause = std::chrono::milliseconds(10);
    // The first attempt is refused after the question: the retry connects again.
    fake.refuseFolder(kFolder, QStringLiteral("No such folder."));
    const QString file = makeFile(QStringLiteral("a.bin"), 1000);
    enqueue({file});

    send();

    EXPECT_EQ(view.questions().size(), 1);
    EXPECT_TRUE(view.questions().first().details.contains(unknown.fingerprint));
    EXPECT_EQ(queue.item(0).sent, c.goesOn);
    EXPECT_EQ(fake.calls().filter(QStringLiteral("connect ")).size(), c.goesOn ? 2 : 1);
    EXPECT_EQ(config::trustedServers(settingsPath()).value(unknown.server), c.remembered ? unknown.fingerprint : QString());
    if (!c.goesOn) {
        EXPECT_EQ(view.logLines().last(), FakeTransport::refusedServerMessage(unknown.fingerprint));
        EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
        EXPECT_TRUE(stores().isEmpty());
    } else {
        EXPECT_EQ(stored(QStringLiteral("a.bin")), readWholeFile(file));
        // The second connection carried the trust of this run.
        EXPECT_EQ(fake.lastLogin().trustedServers.value(unknown.server), unknown.fingerprint);
    }
    expectEndedCleanly();

    // The next run asks again unless the answer was remembered.
    queue.setSent(0, false);
    send();
    EXPECT_EQ(view.questions().size(), c.remembered ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, RunLogicTrust,
                         eachTrustAnswer(),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
