// Storing files against the scripted server: the commands, the replies accepted before and
// after the data, progress callbacks, status texts, and the local file's failures.
#include "scripted_ftp_test.h"

#include <QFile>

namespace {

// The second text marks the end of the data step, not success: stores that the server refuses or
// that break off midway report the same two texts, so a test must look at the exception or the
// uploads to tell them apart.
const QStringList kStored = {QStringLiteral("Starting FTP transfer"), QStringLiteral("Transfer complete")};

using FtpStore = ScriptedFtpTest;

// One store and its expected traffic. A null reply leaves the scripted server's own answer in
// place, so a row spells out only the reply it is about.
struct StoreCase {
    const char* name;
    const char* remoteName;
    const char* preliminary; // the answer to STOR / STOU; null for the default
    const char* final;       // the reply after the data; null for the default
    qint64 size;
    // Serves twice: as the expected command line, and as the source of the verb to which the
    // preliminary answer is attached.
    const char* command;     // what the server must see
    friend void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStoreReplies : public ScriptedFtpTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(FtpStoreReplies, StoresTheFile)
{
    const StoreCase& c = GetParam();
    const QByteArray content = patternBytes(c.size);
    const QString path = localFile(QStringLiteral("local.bin"), content);
    connectQuietly();
    // The text up to the first blank: "STOR file.zip" gives "STOR", and "STOU", which has no
    // argument, gives itself.
    const QString verb = QString::fromLatin1(c.command).section(QLatin1Char(' '), 0, 0);
    if (c.preliminary)
        server.answer(verb, Answer::reply(QString::fromUtf8(c.preliminary)));
    if (c.final)
        server.answerTransferEnd(Answer::reply(QString::fromUtf8(c.final)));

    ftp.Put(path, QString::fromUtf8(c.remoteName));

    // The port number changes from run to run, so PORT is compared in the masked form "PORT *".
    // The exact list also proves that the store sends nothing else.
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", QString::fromUtf8(c.command)}));
    const auto uploads = server.uploads();
    // An ASSERT, because the lines below index the first upload: a wrong count must leave the test
    // here rather than read past the list.
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].data, content);
    EXPECT_TRUE(uploads[0].complete);
    EXPECT_EQ(calls.statuses, kStored);
    // The kinds run parallel to the status texts: ftpTransfer comes with the start and ftpReady
    // with the completion.
    EXPECT_EQ(calls.kinds, (QList<TIdStatus>{ftpTransfer, ftpReady}));
    calls.expectProgressTo(c.size);
    EXPECT_FALSE(ftp.LastTransferAborted());
    EXPECT_TRUE(ftp.Connected());
}

// The sizes probe the edges of the 32768-byte piece: 32768 fills one exactly, 32769 leaves a
// single byte for a second, and 3 * 1024 * 1024 + 5 = 3145733 makes 96 full pieces and 5 bytes.
// The empty file must still produce one complete upload. A multi-line reply counts as one reply,
// which ends at the line with the code followed by a blank.
INSTANTIATE_TEST_SUITE_P(Cases, FtpStoreReplies, ::testing::Values(
    StoreCase{"storWith150And226", "file.zip", nullptr, nullptr, 50000, "STOR file.zip"},
    StoreCase{"storWith125", "file.zip", "125 Data connection already open.", nullptr, 1000, "STOR file.zip"},
    StoreCase{"final225", "f", nullptr, "225 Closing data connection.", 10, "STOR f"},
    StoreCase{"final250", "f", nullptr, "250 File stored.", 10, "STOR f"},
    StoreCase{"multiLine150And226", "f", "150-Opening\n150 BINARY connection.", "226-Stored.\n226 Bye.", 70000, "STOR f"},
    StoreCase{"emptyNameGivesStou", "", nullptr, nullptr, 40000, "STOU"},
    StoreCase{"cyrillicName", "Отчёт 2.doc", nullptr, nullptr, 5, "STOR Отчёт 2.doc"},
    StoreCase{"emptyFile", "empty.txt", nullptr, nullptr, 0, "STOR empty.txt"},
    StoreCase{"exactlyOnePiece", "p", nullptr, nullptr, 32768, "STOR p"},
    StoreCase{"onePieceAndAByte", "p", nullptr, nullptr, 32769, "STOR p"},
    StoreCase{"severalFileChunks", "big", nullptr, nullptr, 3 * 1024 * 1024 + 5, "STOR big"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST_F(FtpStore, SecondStoreOnTheSameConnection)
{
    // The two files differ in both size and pattern, so data of the first store cannot pass for
    // that of the second.
    const QString first = localFile(QStringLiteral("1.bin"), patternBytes(100, 1));
    const QString second = localFile(QStringLiteral("2.bin"), patternBytes(200, 2));
    connectQuietly();

    ftp.Put(first, QStringLiteral("one"));
    ftp.Put(second, QStringLiteral("two"));

    // Each store announces a data connection of its own with a new PORT, while the log-in is not
    // repeated.
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR one", "PORT *", "STOR two"}));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1].data, patternBytes(200, 2));
}

TEST_F(FtpStore, PortAnnouncesTheControlConnectionsLocalAddress)
{
    const QString path = localFile(QStringLiteral("f"), "x");
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"));

    // Index 4 is the first command after the log-in's USER, PASS, TYPE and SYST. The raw list is
    // needed here because the masked one hides the numbers under test; a change to the log-in
    // sequence moves this index.
    const QString port = server.commands().at(4);
    ASSERT_TRUE(port.startsWith(QLatin1String("PORT 127,0,0,1,"))) << port;
    // Skips the five characters of "PORT " and splits the rest into four address bytes and two
    // port bytes, high byte first: "127,0,0,1,195,80" would mean port 195 * 256 + 80 = 50000.
    const QStringList numbers = port.mid(5).split(QLatin1Char(','));
    ASSERT_EQ(numbers.size(), 6);
    EXPECT_GT(numbers[4].toInt() * 256 + numbers[5].toInt(), 0);
}

// 426 or 450 after the data: one more reply is read, "Transfer aborted" is reported and the
// store returns; LastTransferAborted() tells the caller what happened.
struct AbortedEndCase {
    const char* name;
    // Both replies in one script, separated by a newline: the 426 or 450 and the one that follows
    // it. In "multiLine426" the first two lines form a single reply, so there too exactly two are
    // read.
    const char* replies;
    friend void PrintTo(const AbortedEndCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStoreAbortedByServer : public ScriptedFtpTest, public ::testing::WithParamInterface<AbortedEndCase> {};

TEST_P(FtpStoreAbortedByServer, ReportsTransferAbortedAndReturns)
{
    const QString path = localFile(QStringLiteral("f"), patternBytes(5000));
    connectQuietly();
    server.answerTransferEnd(Answer::reply(QString::fromUtf8(GetParam().replies)));

    ftp.Put(path, QStringLiteral("f"));

    // "Transfer complete" is already out when the server's verdict is read, so the abort adds a
    // third status instead of replacing the second.
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    EXPECT_EQ(calls.kinds.last(), ftpAborted);
    EXPECT_TRUE(ftp.LastTransferAborted());
    // Both replies were consumed: the next command gets its own answer.
    ftp.ChangeDir(QStringLiteral("next"));
    EXPECT_TRUE(ftp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpStoreAbortedByServer, ::testing::Values(
    AbortedEndCase{"426Then226", "426 Connection closed; transfer aborted.\n226 Closing."},
    AbortedEndCase{"450Then225", "450 File busy.\n225 Data connection open."},
    AbortedEndCase{"multiLine426", "426-Aborted\n426 by the server.\n226 Done."}),
    [](const ::testing::TestParamInfo<AbortedEndCase>& info) { return std::string(info.param.name); });

// The 426 alone raises nothing; the reply after it decides. With 226 or 225 the store returns,
// with 451 it throws.
TEST_F(FtpStore, AfterTransferAbortedTheNextReplyMustCloseTheTransfer)
{
    const QString path = localFile(QStringLiteral("f"), "abc");
    connectQuietly();
    server.answerTransferEnd(Answer::reply("426 Aborted.\n451 Local error."));

    const auto error = caught<EIdReplyRFCError>([&] { ftp.Put(path, QStringLiteral("f")); });

    ASSERT_TRUE(error);
    // The error carries the text of the second reply only, without its code and with a line end
    // after each line.
    EXPECT_EQ(error->Message(), QStringLiteral("Local error.\r\n"));
    // No "Transfer aborted" here: that status is reported only once the second reply has been
    // accepted.
    EXPECT_EQ(calls.statuses, kStored);
}

struct RefusedStoreCase {
    const char* name;
    // The command that gets the refusal, or the marker "final", which is no FTP command and stands
    // for the reply after the data.
    const char* verb;
    const char* reply;
    // Tells a refusal before the data from one after it: true expects one upload and one start of
    // progress, false expects neither.
    bool dataWasSent;
    QString message;
    QStringList statuses;
    friend void PrintTo(const RefusedStoreCase& c, std::ostream* os) { *os << c.name; }
};

class FtpStoreRefused : public ScriptedFtpTest, public ::testing::WithParamInterface<RefusedStoreCase> {};

TEST_P(FtpStoreRefused, FailsWithTheReplyText)
{
    const RefusedStoreCase& c = GetParam();
    const QString path = localFile(QStringLiteral("f"), patternBytes(3000));
    connectQuietly();
    // Wrapped in a QByteArray so that the contents are compared; == on two plain char pointers
    // would compare addresses.
    if (QByteArray(c.verb) == "final")
        server.answerTransferEnd(Answer::reply(QString::fromUtf8(c.reply)));
    else
        server.answer(c.verb, Answer::reply(QString::fromUtf8(c.reply)));

    const auto error = caught<EIdReplyRFCError>([&] { ftp.Put(path, QStringLiteral("f")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), c.message);
    EXPECT_EQ(calls.statuses, c.statuses);
    EXPECT_EQ(server.uploads().size(), c.dataWasSent ? 1 : 0);
    EXPECT_EQ(calls.workBegins.size(), c.dataWasSent ? 1 : 0);
    // A refusal is an answer: the dialogue stays in step.
    EXPECT_TRUE(ftp.Connected());
    ftp.ChangeDir(QStringLiteral("still-here"));
}

// 226 is a success code, yet as the answer to STOR it is no go-ahead (125 or 150), so the store
// fails without sending data. Even stores refused at that point report both status texts.
INSTANTIATE_TEST_SUITE_P(Cases, FtpStoreRefused, ::testing::Values(
    // A refused PORT is no failure of the store: it goes on in passive mode (ftp_data_connection_test).
    RefusedStoreCase{"storRefused", "STOR", "553 Could not create file.", false, "Could not create file.\r\n",
                     {"Starting FTP transfer", "Transfer complete"}},
    RefusedStoreCase{"storAnswered226WithoutData", "STOR", "226 Nothing to do.", false, "Nothing to do.\r\n",
                     {"Starting FTP transfer", "Transfer complete"}},
    RefusedStoreCase{"final451", "final", "451 Failure writing to local file.", true,
                     "Failure writing to local file.\r\n", {"Starting FTP transfer", "Transfer complete"}},
    RefusedStoreCase{"final552TwoLines", "final", "552-Quota exceeded\n552 File removed.", true,
                     "Quota exceeded\r\nFile removed.\r\n", {"Starting FTP transfer", "Transfer complete"}}),
    [](const ::testing::TestParamInfo<RefusedStoreCase>& info) { return std::string(info.param.name); });

TEST_F(FtpStore, LocalFileThatCannotBeOpenedIsNotAnFtpFailure)
{
    connectQuietly();
    const QString missing = dir.filePath(QStringLiteral("нет такого.bin"));
    struct Case {
        QString path;
        QString reason;
    };
    // Two ways for the open to fail: a path that does not exist and a directory, which exists but
    // cannot be read as a file. The system's reason must reach the message in both.
    for (const Case& c : {Case{missing, QStringLiteral("No such file or directory")},
                          Case{dir.path(), QStringLiteral("Is a directory")}}) {
        const auto error = caught<EFOpenError>([&] { ftp.Put(c.path, QStringLiteral("x")); });
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->Message(), QStringLiteral("Cannot open file \"%1\". %2").arg(c.path, c.reason));
        // Code that catches EIdException to handle connection trouble must not catch a local file
        // problem as well.
        EXPECT_EQ(dynamic_cast<const EIdException*>(&*error), nullptr);
    }
    // The file is opened before the first status and before PORT, so a failure leaves no trace in
    // the dialogue.
    EXPECT_TRUE(calls.statuses.isEmpty());
    EXPECT_TRUE(commandsAfterLogIn().isEmpty());
}

TEST_F(FtpStore, FileShorterThanAnnouncedFailsWithNoDataToRead)
{
    const QString path = localFile(QStringLiteral("shrinks.bin"), patternBytes(100000));
    connectQuietly();
    // Cuts the file after the store has begun with its size of 100000 bytes but before the data is
    // read. The ASSERT leaves only this callback, not the test.
    calls.onWorkBegin = [&](qint64) { ASSERT_TRUE(QFile::resize(path, 40000)); };

    const auto error = caught<EIdNoDataToRead>([&] { ftp.Put(path, QStringLiteral("shrinks.bin")); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("No data to read."));
    EXPECT_EQ(calls.statuses, kStored);
    // Everything that was left in the file is still sent before the failure: one piece of 32768
    // bytes and one of 7232 make 40000.
    EXPECT_EQ(calls.works.last(), 40000);
    // The server's reply to the cut transfer was read, so the next store is in step.
    const QString other = localFile(QStringLiteral("other.bin"), patternBytes(10));
    calls.onWorkBegin = nullptr;
    ftp.Put(other, QStringLiteral("other.bin"));
    EXPECT_EQ(server.uploads().last().data, patternBytes(10));
}

} // namespace
