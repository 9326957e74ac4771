// Every stored copy checked against the local file, against the scripted FTP server: the
// checksum the server offers in FEAT (HASH with each algorithm, the X commands), the size where
// it offers none or its check fails, copies that differ, and a check reply that never comes.
// Each case sends two files, so the second shows what the first taught the run.
#include "run/send_run_fixture.h"

#include "platform/transport/transfer_status_texts.h"

#include <QCryptographicHash>

namespace {

using Answer = ScriptedFtpServer::Answer;
using Hash = QCryptographicHash::Algorithm;

constexpr qint64 kSizeA = 100000;
constexpr qint64 kSizeB = 4321;

class RunCheckTest : public SendRunFixture {
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        pointAtScripted(scripted);
        connection.verify = true;
        pathA = makeFile(QStringLiteral("a.bin"), kSizeA);
        pathB = makeFile(QStringLiteral("b.bin"), kSizeB);
        enqueue({pathA, pathB});
    }

    static QString digest(const QString& path, Hash algorithm)
    {
        return QString::fromLatin1(QCryptographicHash::hash(readWholeFile(path), algorithm).toHex());
    }

    // "%A" and "%B" in a scripted reply or an expected line: the right digest of a.bin and b.bin
    // by `algorithm` (upper case with "%UA", "%UB"), "%W" a digest of other bytes.
    QString filledIn(QString text, Hash algorithm) const
    {
        const QString a = digest(pathA, algorithm);
        const QString b = digest(pathB, algorithm);
        const QString other = QString::fromLatin1(QCryptographicHash::hash("other bytes", algorithm).toHex());
        return text.replace(QStringLiteral("%UA"), a.toUpper())
            .replace(QStringLiteral("%UB"), b.toUpper())
            .replace(QStringLiteral("%A"), a)
            .replace(QStringLiteral("%B"), b)
            .replace(QStringLiteral("%W"), other);
    }


    std::optional<BrokenStore> memoryOf(const QString& remoteName, const QString& localPath) const
    {
        return servers.brokenStoreFor(StoreTarget{scripted.host(), QStringLiteral("Anonymous"), QStringLiteral("incoming"),
                                                  remoteName, localPath});
    }

    ScriptedFtpServer scripted;
    QString pathA;
    QString pathB;
};

struct CheckCase {
    const char* name;
    const char* feat;      // the reply to FEAT ('\n' between lines); "": the server's "502"
    Hash algorithm;        // what %A, %B and %W stand for
    // "VERB reply" for each check command in turn.
    std::vector<std::pair<const char*, const char*>> answers;
    QStringList dialogue;  // from CWD on
    QStringList linesA;    // a.bin's log lines between the start of its transfer and its outcome
    bool sentA;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class ChecksAfterStores : public RunCheckTest, public ::testing::WithParamInterface<CheckCase> {};

const char* const kHashSha256 = "211-Features:\n HASH SHA-256*;SHA-1;MD5;\n SIZE\n211 End";
const QString kFailedA = QStringLiteral("Не удалось передать файл %1");

TEST_P(ChecksAfterStores, CompareTheServersCopyWithTheBytesSent)
{
    const CheckCase& c = GetParam();
    if (*c.feat)
        scripted.answer(QStringLiteral("FEAT"), Answer::reply(QString::fromLatin1(c.feat)));
    for (const auto& [verb, reply] : c.answers)
        scripted.answer(QString::fromLatin1(verb), Answer::reply(filledIn(QString::fromLatin1(reply), c.algorithm)));

    send();

    EXPECT_EQ(fromLastCwd(scripted), c.dialogue);
    QStringList expected{QStringLiteral("Начата передача файла...")};
    for (const QString& line : c.linesA)
        expected << filledIn(line, c.algorithm);
    expected << (c.sentA ? QStringLiteral("Передача файла a.bin завершена успешно!") : kFailedA.arg(pathA))
             << QStringLiteral("Начата передача файла...") << QStringLiteral("Передача файла b.bin завершена успешно!");
    EXPECT_EQ(itemLines(), expected);
    EXPECT_EQ(queue.item(0).sent, c.sentA);
    EXPECT_TRUE(queue.item(1).sent);
    // Nothing of a store whose copy differs is resumed: the next store sends the whole file.
    EXPECT_EQ(memoryOf(QStringLiteral("a.bin"), pathA), std::nullopt);
    EXPECT_EQ(scripted.uploads().size(), 2);
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChecksAfterStores,
    ::testing::Values(
        CheckCase{"HashSha256Selected", kHashSha256, Hash::Sha256,
                  {{"HASH", "213-Computing SHA-256 digest\n213 SHA-256 0-100000 %A a.bin"},
                   {"HASH", "213 SHA-256 0-4321 %B b.bin"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *", "STOR b.bin", "HASH b.bin"},
                  {},
                  true},
        CheckCase{"HashSha512ChosenByOpts", "211-Features:\n HASH SHA-1*;SHA-512;MD5\n211 End", Hash::Sha512,
                  {{"HASH", "213 SHA-512 0-100000 %UA a.bin"}, {"HASH", "213 SHA-512 0-4321 %B b.bin"}},
                  {"CWD incoming", "FEAT", "OPTS HASH SHA-512", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *",
                   "STOR b.bin", "HASH b.bin"},
                  {},
                  true},
        CheckCase{"HashSha1", "211-Features:\n hash md5;sha-1*;crc32\n211 End", Hash::Sha1,
                  {{"HASH", "213 SHA-1 0-100000 %A a.bin"}, {"HASH", "213 SHA-1 0-4321 %B b.bin"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *", "STOR b.bin", "HASH b.bin"},
                  {},
                  true},
        CheckCase{"HashMd5", "211-Features:\n HASH CRC32;MD5*\n211 End", Hash::Md5,
                  {{"HASH", "213 MD5 0-100000 %A a name with spaces"}, {"HASH", "213 MD5 0-4321 %B b.bin"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *", "STOR b.bin", "HASH b.bin"},
                  {},
                  true},
        CheckCase{"XSha256", "211-Features:\n XCRC\n XMD5\n XSHA256\n211 End", Hash::Sha256,
                  {{"XSHA256", "250-Computing SHA256 digest\n250 %UA"}, {"XSHA256", "250 %UB"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "XSHA256 a.bin", "PORT *", "STOR b.bin",
                   "XSHA256 b.bin"},
                  {},
                  true},
        CheckCase{"XMd5", "211-Extensions supported:\n XCRC\n XMD5\n211 End", Hash::Md5,
                  {{"XMD5", "250 %A"}, {"XMD5", "250 %B"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "XMD5 a.bin", "PORT *", "STOR b.bin", "XMD5 b.bin"},
                  {},
                  true},
        // FEAT asked once: the server and account are checked by size for the rest of the session.
        CheckCase{"NoneListedSizeOnly", "211-Features:\n MDTM\n SIZE\n211 End", Hash::Sha256,
                  {{"SIZE", "213 100000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin", "SIZE b.bin"},
                  {},
                  true},
        CheckCase{"FeatRefusedSizeOnly", "", Hash::Sha256,
                  {{"SIZE", "213 100000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin", "SIZE b.bin"},
                  {},
                  true},
        CheckCase{"WrongChecksum", kHashSha256, Hash::Sha256,
                  {{"HASH", "213 SHA-256 0-100000 %W a.bin"}, {"HASH", "213 SHA-256 0-4321 %B b.bin"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *", "STOR b.bin", "HASH b.bin"},
                  {"The file on the server differs from the local file (SHA-256 %W instead of %A)."},
                  false},
        CheckCase{"WrongSize", "", Hash::Sha256,
                  {{"SIZE", "213 50000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin", "SIZE b.bin"},
                  {"The file on the server has 50000 bytes instead of 100000."},
                  false},
        // A refused check falls back to the size, silently, and the next file asks the size only.
        CheckCase{"RefusedCheck", kHashSha256, Hash::Sha256,
                  {{"HASH", "550 a.bin: Operation not permitted"}, {"SIZE", "213 100000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                   "SIZE b.bin"},
                  {},
                  true},
        CheckCase{"RefusedCheckAndWrongSize", kHashSha256, Hash::Sha256,
                  {{"HASH", "504 Not available"}, {"SIZE", "213 99999"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                   "SIZE b.bin"},
                  {"The file on the server has 99999 bytes instead of 100000."},
                  false},
        CheckCase{"GarbageReply", kHashSha256, Hash::Sha256,
                  {{"HASH", "213 SHA-256 0-100000 not-a-digest a.bin"}, {"SIZE", "213 100000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                   "SIZE b.bin"},
                  {},
                  true},
        // A checksum by another algorithm than the one chosen cannot be compared.
        CheckCase{"ReplyOfAnotherAlgorithm", kHashSha256, Hash::Sha1,
                  {{"HASH", "213 SHA-1 0-100000 %A a.bin"}, {"SIZE", "213 100000"}, {"SIZE", "213 4321"}},
                  {"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                   "SIZE b.bin"},
                  {},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The memory of a broken store goes with a copy that differs: without the check the whole but
// damaged copy would be remembered as one that can be resumed.
TEST_F(RunCheckTest, ACopyThatDiffersLeavesNothingToResume)
{
    queue.removeAt(1);
    scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 60000")));

    send();
    ASSERT_FALSE(queue.item(0).sent);
    EXPECT_EQ(memoryOf(QStringLiteral("a.bin"), pathA), std::nullopt);

    // The next run stores the whole file and asks no size before it.
    scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 100000")));
    send();
    EXPECT_EQ(fromLastCwd(scripted), (QStringList{"CWD incoming", "PORT *", "STOR a.bin", "SIZE a.bin"}));
    EXPECT_TRUE(queue.item(0).sent);
}

// Description files are checked the same way; one whose copy differs gets the description's
// failure line, and the file itself stays marked.
TEST_F(RunCheckTest, DescriptionFilesAreCheckedToo)
{
    queue.removeAt(1);
    describe(0, QStringLiteral("Игры"), QStringLiteral("a.bin"), QStringLiteral("Новая"));
    scripted.answer(QStringLiteral("FEAT"), Answer::reply(QString::fromLatin1(kHashSha256)));
    scripted.answer(QStringLiteral("HASH"), Answer::reply(filledIn(QStringLiteral("213 SHA-256 0-100000 %A a.bin"), Hash::Sha256)));
    scripted.answer(QStringLiteral("HASH"), Answer::reply(filledIn(QStringLiteral("213 SHA-256 0-10 %W a.bin.txt"), Hash::Sha256)));

    send();

    EXPECT_EQ(fromLastCwd(scripted), (QStringList{"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin", "PORT *",
                                                  "STOR a.bin.txt", "HASH a.bin.txt"}));
    ASSERT_EQ(scripted.uploads().size(), 2);
    const QString ours = QString::fromLatin1(QCryptographicHash::hash(scripted.uploads()[1].data, Hash::Sha256).toHex());
    const QStringList lines = itemLines();
    EXPECT_EQ(lines.mid(lines.indexOf(QStringLiteral("Передача файла a.bin завершена успешно!"))),
              (QStringList{QStringLiteral("Передача файла a.bin завершена успешно!"),
                           QStringLiteral("Начата передача файла описания для %1").arg(pathA),
                           QStringLiteral("Начата передача файла..."),
                           filledIn(QStringLiteral("The file on the server differs from the local file (SHA-256 %W instead of %1).")
                                        .arg(ours),
                                    Hash::Sha256),
                           QStringLiteral("Не удалось совершить передачу файла.")}));
    EXPECT_TRUE(queue.item(0).sent);
}

// setup.ini's "verify=0": the dialogue and the log of a run without checks.
TEST_F(RunCheckTest, ChecksOffAskNothing)
{
    connection.verify = false;
    scripted.answer(QStringLiteral("FEAT"), Answer::reply(QString::fromLatin1(kHashSha256)));

    send();

    EXPECT_EQ(fromLastCwd(scripted), (QStringList{"CWD incoming", "PORT *", "STOR a.bin", "PORT *", "STOR b.bin"}));
    EXPECT_EQ(itemLines(), (QStringList{"Начата передача файла...", "Передача файла a.bin завершена успешно!",
                                        "Начата передача файла...", "Передача файла b.bin завершена успешно!"}));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
}

// A server busy with a large file's checksum: the stop ends the wait (well within the read
// deadline, which alone would hold the run for minutes), the connection is closed, and the file
// whose check was cut short is not marked.
TEST_F(RunCheckTest, AStopEndsASilentCheck)
{
    setDeadlines(std::chrono::seconds(300));
    scripted.answer(QStringLiteral("FEAT"), Answer::reply(QString::fromLatin1(kHashSha256)));
    scripted.answer(QStringLiteral("HASH"), Answer::stall());

    startRun();
    // The test's own event loop runs meanwhile: the run's events come to this thread.
    ASSERT_TRUE(QTest::qWaitFor([this] { return scripted.commands().contains(QStringLiteral("HASH a.bin")); }, 10000));
    run->requestStop();
    ASSERT_TRUE(waitForEnd(std::chrono::seconds(30))) << view.logLines().join('\n').toStdString();
    scripted.release();

    EXPECT_EQ(fromLastCwd(scripted), (QStringList{"CWD incoming", "FEAT", "PORT *", "STOR a.bin", "HASH a.bin"}));
    EXPECT_EQ(itemLines(), (QStringList{"Начата передача файла...", "Отключение завершено.",
                                        "Connection Closed Gracefully.", kFailedA.arg(pathA)}));
    EXPECT_EQ(view.outcome(), QStringLiteral("Передача прервана."));
    EXPECT_FALSE(queue.item(0).sent);
    EXPECT_FALSE(queue.item(1).sent);
    EXPECT_EQ(memoryOf(QStringLiteral("a.bin"), pathA), std::nullopt);
    expectEndedCleanly();
    expectLogFileMatchesLog();
}

// A server that never answers the check: after the wait allowed for the file the connection is
// made anew (said once), the new connection asks the copy's size before the file counts as sent,
// and the run goes on, checking by size.
TEST_F(RunCheckTest, ACheckNeverAnsweredIsFollowedBySizeOnTheNewConnection)
{
    setDeadlines(std::chrono::seconds(1));
    scripted.answer(QStringLiteral("FEAT"), Answer::reply(QString::fromLatin1(kHashSha256)));
    scripted.answer(QStringLiteral("HASH"), Answer::silence());
    scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 100000")));
    scripted.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 4321")));

    send();

    EXPECT_EQ(fromLastCwd(scripted), (QStringList{"CWD incoming", "SIZE a.bin", "PORT *", "STOR b.bin", "SIZE b.bin"}));
    EXPECT_EQ(scripted.connectionCount(), 2);
    const QStringList lines = view.logLines();
    EXPECT_EQ(lines.count(QString(ftp_status::kChecksumNotInTime)), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Передача файла a.bin завершена успешно!")));
    EXPECT_TRUE(queue.item(0).sent);
    EXPECT_TRUE(queue.item(1).sent);
    EXPECT_EQ(view.outcome(), QStringLiteral("Работа выполнена."));
    expectEndedCleanly();
}

} // namespace
