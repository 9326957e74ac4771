// Going on with a broken store against the scripted server: SIZE and its answers, REST or APPE
// on the wire, only the missing bytes on the data connection, progress counted in the whole
// file, and the position a broken store reached.
#include "scripted_ftp_test.h"

namespace {

// One MiB is 32 progress pieces of 32768 bytes, and 3 MiB is the 3145728 written out in the
// scripted replies.
constexpr qint64 kMiB = 1024 * 1024;

using FtpResume = ScriptedFtpTest;

// The commands of the current (last) control connection after its log-in.
QStringList commandsOfLastConnectionAfterLogIn(const ScriptedFtpServer& server)
{
    // The server's list runs over all its connections, and SYST is the last command of a log-in,
    // so what follows the last SYST belongs to the newest session. With no SYST, lastIndexOf gives
    // -1 and the whole list is returned.
    const QStringList all = server.maskedCommands();
    return all.mid(all.lastIndexOf(QStringLiteral("SYST")) + 1);
}

const QString kResumed3MiB = QStringLiteral("Resuming transfer at 3145728 bytes");

// Plays the full recovery as a caller would: a store breaks, a new connection is made, SIZE gives
// the offset, and Put goes on from it.
TEST_F(FtpResume, StoreDroppedAfterThreeOfFiveMiBGoesOnWhereTheServerStopped)
{
    const QByteArray content = patternBytes(5 * kMiB);
    const QString path = localFile(QStringLiteral("big.bin"), content);
    connectQuietly();
    ScriptedFtpServer::DataPlan drop;
    drop.dropAfterBytes = 3 * kMiB;
    server.setDataPlan(drop);

    EXPECT_THROW(ftp.Put(path, QStringLiteral("big.bin")), EIdException);
    ASSERT_EQ(server.uploads().size(), 1);
    EXPECT_EQ(server.uploads()[0].data, content.left(3 * kMiB));
    // The writes reached at least what the server holds; socket buffers may have taken more.
    EXPECT_GE(ftp.LastPosition(), 3 * kMiB);
    EXPECT_LE(ftp.LastPosition(), 5 * kMiB);
    // A lost data connection in mid-store ends the control connection too, so the caller has to
    // connect again before asking for the size.
    EXPECT_FALSE(ftp.Connected());

    // Back to the default plan; otherwise the drop would still be in force for the second store.
    server.setDataPlan({});
    server.answer(QStringLiteral("SIZE"), Answer::reply(QStringLiteral("213 3145728")));
    server.answer(QStringLiteral("REST"), Answer::reply(QStringLiteral("350 Restarting at 3145728. Send STORE or RETRIEVE.")));
    connectQuietly();

    const qint64 remote = ftp.Size(QStringLiteral("big.bin"));
    ASSERT_EQ(remote, 3 * kMiB);
    ftp.Put(path, QStringLiteral("big.bin"), remote);

    EXPECT_EQ(commandsOfLastConnectionAfterLogIn(server),
              (QStringList{"SIZE big.bin", "PORT *", "REST 3145728", "STOR big.bin"}));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1].data, content.mid(3 * kMiB));
    EXPECT_TRUE(uploads[1].complete);
    // The two uploads joined must give the file exactly: no byte sent twice and none left out at
    // the seam.
    EXPECT_EQ(uploads[0].data + uploads[1].data, content);
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", kResumed3MiB, "Transfer complete"}));
    EXPECT_EQ(calls.kinds, (QList<TIdStatus>{ftpTransfer, ftpTransfer, ftpReady}));
    // The total announced is the whole file, not the 2 MiB still to send, so a progress bar
    // carries on from 60 percent instead of starting again.
    EXPECT_EQ(calls.workBegins, QList<qint64>{5 * kMiB});
    ASSERT_FALSE(calls.works.isEmpty());
    EXPECT_EQ(calls.works.first(), 3 * kMiB + 32768);
    EXPECT_EQ(calls.works.last(), 5 * kMiB);
    // 2097152 remaining bytes in pieces of 32768 make 64 reports, so every piece must have been a
    // full one.
    EXPECT_EQ(calls.works.size(), 2 * kMiB / 32768);
    EXPECT_EQ(ftp.LastPosition(), 5 * kMiB);
    EXPECT_TRUE(ftp.Connected());
}

// How the store goes on at an offset, by what the server says to REST and SIZE; the data connection always carries exactly the bytes from the offset on.
struct ResumeCase {
    const char* name;
    const char* remoteName;
    qint64 size;
    qint64 restartAt;
    const char* restAnswer;   // null: the server's default (502, REST unknown)
    const char* sizeAnswer;   // null: the server's default (502, SIZE unknown)
    QStringList commands;     // after the log-in
    // Equal to restartAt wherever the resume goes on. It is 0 in the case with an empty name,
    // although restartAt is 40000 there.
    qint64 sentFrom;          // the first byte that travels
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
};

// ScriptedFtpTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FtpResumeWire : public ScriptedFtpTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(FtpResumeWire, SendsTheRestOnly)
{
    const ResumeCase& c = GetParam();
    const QByteArray content = patternBytes(c.size);
    const QString path = localFile(QStringLiteral("local.bin"), content);
    // Without a scripted answer the server refuses the command with 502, which is how the cases
    // get a server that does not know REST or SIZE.
    if (c.restAnswer)
        server.answer(QStringLiteral("REST"), Answer::reply(QString::fromUtf8(c.restAnswer)));
    if (c.sizeAnswer)
        server.answer(QStringLiteral("SIZE"), Answer::reply(QString::fromUtf8(c.sizeAnswer)));
    connectQuietly();

    // The stamp of the file as it is: a resume goes on.
    ftp.Put(path, QString::fromUtf8(c.remoteName), c.restartAt, stampOf(path));

    EXPECT_EQ(commandsAfterLogIn(), c.commands);
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].data, content.mid(c.sentFrom));
    EXPECT_TRUE(uploads[0].complete);
    QStringList statuses{"Starting FTP transfer"};
    // The resume is announced only when a part of the file is skipped. With an empty name there is
    // an offset but no announcement.
    if (c.sentFrom > 0)
        statuses << QStringLiteral("Resuming transfer at %1 bytes").arg(c.sentFrom);
    statuses << QStringLiteral("Transfer complete");
    EXPECT_EQ(calls.statuses, statuses);
    EXPECT_EQ(calls.workBegins, QList<qint64>{c.size});
    // Counting starts at the offset, so the first report must already include the skipped part.
    // For 70000 bytes from offset 1, reports of 32769, 65537 and 70000 pass. With the offset at
    // the end no report is needed, and the check after the loop still holds because 5000 is both
    // the offset and the size.
    qint64 previous = c.sentFrom;
    for (qint64 count : calls.works) {
        EXPECT_GT(count, previous);
        EXPECT_LE(count - previous, 32768);
        previous = count;
    }
    EXPECT_EQ(previous, c.size);
    EXPECT_EQ(ftp.LastPosition(), c.size);
    // Falling back from REST to APPE still counts as a resume; the flag is kept for stores that
    // had to start over.
    EXPECT_FALSE(ftp.LastResumeRefused());
}

// A refused REST leads to a SIZE request, and APPE follows only if the answer equals the offset,
// because APPE writes at the end of whatever the server holds. STOU makes a new file under a name
// the server picks, so there is nothing to go on from and the offset is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, FtpResumeWire, ::testing::Values(
    ResumeCase{"restAccepted", "f.zip", 100000, 40000, "350 Restarting at 40000.", nullptr,
               {"PORT *", "REST 40000", "STOR f.zip"}, 40000},
    ResumeCase{"restRefusedGivesAppeWhereTheCopyEndsAtTheOffset", "f.zip", 100000, 40000, nullptr, "213 40000",
               {"PORT *", "REST 40000", "SIZE f.zip", "APPE f.zip"}, 40000},
    ResumeCase{"restRefusedAsUnknownParameters", "f.zip", 5 * kMiB, 3 * kMiB, "501 REST not allowed.", "213 3145728",
               {"PORT *", "REST 3145728", "SIZE f.zip", "APPE f.zip"}, 3 * kMiB},
    ResumeCase{"offsetInsideAPiece", "f", 70000, 1, "350 Restarting at 1.", nullptr,
               {"PORT *", "REST 1", "STOR f"}, 1},
    ResumeCase{"offsetAtTheEnd", "f", 5000, 5000, "350 Restarting at 5000.", nullptr,
               {"PORT *", "REST 5000", "STOR f"}, 5000},
    ResumeCase{"noOffsetIsTheUsualStore", "f", 100000, 0, nullptr, nullptr,
               {"PORT *", "STOR f"}, 0},
    ResumeCase{"emptyNameCannotResume", "", 100000, 40000, nullptr, nullptr,
               {"PORT *", "STOU"}, 0}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A resume that cannot go on gives way to a whole store in the same call: a fresh data
// connection, a plain STOR, every byte from 0, progress counted from 0.
struct RefusedResumeCase {
    const char* name;
    // Both modes are covered because the second attempt needs a new data connection, and that
    // means sending PORT or PASV again.
    bool passive;
    // Sets up the server's answers and must run before the store. An answer given with answer()
    // serves one command, after which the default returns; this is what lets the second STOR
    // succeed.
    std::function<void(ScriptedFtpServer&)> script;
    QStringList commands; // after the log-in
    friend void PrintTo(const RefusedResumeCase& c, std::ostream* os) { *os << c.name; }
};

class FtpResumeRefused : public ScriptedFtpTest, public ::testing::WithParamInterface<RefusedResumeCase> {};

TEST_P(FtpResumeRefused, StoresTheWholeFileAtOnce)
{
    const RefusedResumeCase& c = GetParam();
    const QByteArray content = patternBytes(100000);
    const QString path = localFile(QStringLiteral("local.bin"), content);
    ftp.Options.Passive = c.passive;
    c.script(server);
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"), 40000, stampOf(path));

    EXPECT_EQ(commandsAfterLogIn(), c.commands);
    const auto uploads = server.uploads();
    ASSERT_FALSE(uploads.isEmpty());
    // Only the last upload is examined, since a refused attempt may have left an entry before it.
    EXPECT_EQ(uploads.last().command, QStringLiteral("STOR f"));
    EXPECT_EQ(uploads.last().data, content);
    EXPECT_TRUE(uploads.last().complete);
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Resuming transfer at 40000 bytes",
                                           "Resuming refused; storing the whole file.", "Transfer complete"}));
    // Just one start of work is reported for the two attempts, so the caller never sees its
    // progress restarted.
    EXPECT_EQ(calls.workBegins, QList<qint64>{100000});
    ASSERT_FALSE(calls.works.isEmpty());
    // Counted from the beginning of the file again: 32768, where a resumed store would have
    // reported 72768 first.
    EXPECT_EQ(calls.works.first(), 32768);
    EXPECT_EQ(calls.works.last(), 100000);
    // Tells the caller that the offset was not used even though Put succeeded.
    EXPECT_TRUE(ftp.LastResumeRefused());
    EXPECT_EQ(ftp.LastPosition(), 100000);
    EXPECT_TRUE(ftp.Connected());
}

// After a refused REST the server's copy must be exactly as long as the offset. Appending from
// byte 40000 to a copy of 39999 bytes would lose one byte, and appending to a longer copy would
// repeat some. In the longer case the copy is as long as the whole local file and is still stored
// again, because its length alone does not settle the matter.
INSTANTIATE_TEST_SUITE_P(Cases, FtpResumeRefused, ::testing::Values(
    RefusedResumeCase{"storAfterRestRefusedAsProftpdDoes", false,
                      [](ScriptedFtpServer& s) {
                          // The server agrees to REST and refuses only the STOR that follows, so a
                          // 350 does not yet mean that the resume will go on.
                          s.answer("REST", Answer::reply("350 Restarting at 40000. Send STORE or RETRIEVE to initiate transfer"));
                          s.answer("STOR", Answer::reply("451 Append/Restart not permitted, try again"));
                      },
                      {"PORT *", "REST 40000", "STOR f", "PORT *", "STOR f"}},
    RefusedResumeCase{"storAfterRestRefusedInPassiveMode", true,
                      [](ScriptedFtpServer& s) {
                          s.answer("REST", Answer::reply("350 Restarting at 40000."));
                          s.answer("STOR", Answer::reply("550 Restart not permitted."));
                      },
                      {"PASV", "REST 40000", "STOR f", "PASV", "STOR f"}},
    RefusedResumeCase{"appeRefused", false,
                      [](ScriptedFtpServer& s) {
                          // The size matches the offset, so the client gets as far as APPE and it
                          // is that command which is refused.
                          s.answer("SIZE", Answer::reply("213 40000"));
                          s.answer("APPE", Answer::reply("550 Append not permitted."));
                      },
                      {"PORT *", "REST 40000", "SIZE f", "APPE f", "PORT *", "STOR f"}},
    RefusedResumeCase{"restRefusedAndTheCopyIsShorter", false,
                      [](ScriptedFtpServer& s) { s.answer("SIZE", Answer::reply("213 39999")); },
                      {"PORT *", "REST 40000", "SIZE f", "PORT *", "STOR f"}},
    RefusedResumeCase{"restRefusedAndTheCopyIsLonger", false,
                      [](ScriptedFtpServer& s) { s.answer("SIZE", Answer::reply("213 100000")); },
                      {"PORT *", "REST 40000", "SIZE f", "PORT *", "STOR f"}},
    RefusedResumeCase{"restAndSizeRefused", false, [](ScriptedFtpServer&) {},
                      {"PORT *", "REST 40000", "SIZE f", "PORT *", "STOR f"}}),
    [](const ::testing::TestParamInfo<RefusedResumeCase>& info) { return std::string(info.param.name); });

// A 425 concerns the data connection and not the offset, so it must not be taken for a refused
// resume: the client changes to passive mode and tries the same offset again.
TEST_F(FtpResume, RefusalWith425KeepsThePassiveFallbackAndTheResume)
{
    const QByteArray content = patternBytes(100000);
    const QString path = localFile(QStringLiteral("local.bin"), content);
    // REST is needed twice, because it holds only for the transfer command right after it, so its
    // answer has to be permanent. The 425 is given once, which lets the second STOR through.
    server.answerAlways("REST", Answer::reply("350 Restarting."));
    server.answer("STOR", Answer::reply("425 Can't open data connection."));
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"), 40000, stampOf(path));

    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "REST 40000", "STOR f", "PASV", "REST 40000", "STOR f"}));
    EXPECT_EQ(server.uploads().last().data, content.mid(40000));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Resuming transfer at 40000 bytes",
                                           "Switching to passive mode.", "Transfer complete"}));
    EXPECT_FALSE(ftp.LastResumeRefused());
}

// The local file must still be the one whose first part the server holds: compared through the
// open file when it is opened, and again just before the first resumed byte goes out.
TEST_F(FtpResume, ChangedLocalFileIsStoredWhole)
{
    const QByteArray content = patternBytes(100000);
    const QString path = localFile(QStringLiteral("local.bin"), content);
    server.answerAlways("REST", Answer::reply("350 Restarting."));
    connectQuietly();
    // Taken while the file is untouched; both halves of the test compare against this moment.
    const LocalFileStamp stamp = stampOf(path);
    const QString changed = QStringLiteral("The local file has changed since the broken store; storing the whole file.");

    // Already different when the store opens the file: no REST at all.
    LocalFileStamp older = stamp;
    // Five seconds are enough to make the stamps differ while the content stays the same, so the
    // modification time alone decides here.
    older.modifiedMs -= 5000;
    ftp.Put(path, QStringLiteral("f"), 40000, older);
    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR f"}));
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", changed, "Transfer complete"}));
    EXPECT_EQ(server.uploads().last().data, content);
    EXPECT_TRUE(ftp.LastResumeRefused());

    // Touched after the store opened it, before the first resumed byte: the empty transfer is
    // ended and the whole file follows on a new data connection.
    calls.clear();
    // Both stores share one control connection. Remembering how many commands there were lets
    // mid() cut out those of the second store.
    const int before = static_cast<int>(commandsAfterLogIn().size());
    // The status callback runs inside Put, after the file has been opened and compared but before
    // any data goes out, which is exactly the gap the second comparison has to cover.
    calls.onStatus = [&](const QString& text) {
        if (text.startsWith(QLatin1String("Resuming transfer at"))) {
            QFile file(path);
            // Opening for reading and writing does not cut the file, so its bytes stay as they
            // were and only the time moves. A failed ASSERT in here leaves the lambda, not the
            // test.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        }
    };
    ftp.Put(path, QStringLiteral("g"), 40000, stamp);
    // The hook would change the file time again on any later resume, so it is taken off once the
    // store is done.
    calls.onStatus = nullptr;

    EXPECT_EQ(commandsAfterLogIn().mid(before), (QStringList{"PORT *", "REST 40000", "STOR g", "PORT *", "STOR g"}));
    const auto uploads = server.uploads();
    // At least the first store, the empty one that was ended and the whole one must be there; the
    // indexing below relies on it.
    ASSERT_GE(uploads.size(), 3);
    EXPECT_TRUE(uploads[uploads.size() - 2].data.isEmpty());
    EXPECT_EQ(uploads.last().data, content);
    EXPECT_EQ(calls.statuses, (QStringList{"Starting FTP transfer", "Resuming transfer at 40000 bytes", changed,
                                           "Transfer complete"}));
    // The abandoned attempt reports no start of work, so the total appears once although STOR went
    // out twice.
    EXPECT_EQ(calls.workBegins, QList<qint64>{100000});
    EXPECT_TRUE(ftp.LastResumeRefused());
    EXPECT_TRUE(ftp.Connected());
    ftp.ChangeDir(QStringLiteral("next")); // in step
}

// The offset is checked against the local size before a command is sent or a status reported. An
// offset equal to the size is accepted, as the offsetAtTheEnd case shows; 1001 for a file of 1000
// bytes is one too many.
TEST_F(FtpResume, OffsetBeyondTheLocalFileSendsNothing)
{
    const QString path = localFile(QStringLiteral("f"), patternBytes(1000));
    connectQuietly();

    const auto error = caught<EIdNoDataToRead>([&] { ftp.Put(path, QStringLiteral("f"), 1001); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("No data to read."));
    EXPECT_TRUE(commandsAfterLogIn().isEmpty());
    EXPECT_TRUE(calls.statuses.isEmpty());
    EXPECT_TRUE(ftp.Connected());
}

// SIZE: a number from a 213 reply, -1 for anything else; the connection stays usable.
struct SizeCase {
    const char* name;
    const char* reply;
    qint64 expected;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class FtpSize : public ScriptedFtpTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FtpSize, AnswersTheNumberOrMinusOne)
{
    const SizeCase& c = GetParam();
    // A null reply leaves the server's default refusal of SIZE in place, which must give -1 like
    // any other refusal.
    if (c.reply)
        server.answer(QStringLiteral("SIZE"), Answer::reply(QString::fromUtf8(c.reply)));
    connectQuietly();

    // The name holds Cyrillic letters and a space, and must reach the server whole as a single
    // argument.
    EXPECT_EQ(ftp.Size(QStringLiteral("Отчёт 2.zip")), c.expected);

    EXPECT_EQ(commandsAfterLogIn(), QStringList{"SIZE Отчёт 2.zip"});
    EXPECT_TRUE(calls.statuses.isEmpty());
    ftp.ChangeDir(QStringLiteral("next")); // the reply was consumed: the dialogue is in step
    EXPECT_TRUE(ftp.Connected());
}

// Only a 213 whose text is entirely a number from 0 up is believed. 5000000000 does not fit in 32
// bits and must come through unharmed, while the twenty nines exceed the 64-bit maximum of
// 9223372036854775807 and give -1. In a multi-line reply the number is taken from the last line.
// Zero is a real size and must stay distinct from -1.
INSTANTIATE_TEST_SUITE_P(Cases, FtpSize, ::testing::Values(
    SizeCase{"number", "213 3145728", 3145728},
    SizeCase{"zero", "213 0", 0},
    SizeCase{"aboveFourGiB", "213 5000000000", 5000000000},
    SizeCase{"trailingBlanks", "213 77  ", 77},
    SizeCase{"multiLine", "213-File size follows\n213 77", 77},
    SizeCase{"noSuchFile", "550 Could not get file size.", -1},
    SizeCase{"unknownCommand", nullptr, -1},
    SizeCase{"notANumber", "213 12abc", -1},
    SizeCase{"negative", "213 -5", -1},
    SizeCase{"fraction", "213 1.5", -1},
    SizeCase{"nothing", "213 ", -1},
    SizeCase{"tooLarge", "213 99999999999999999999", -1},
    SizeCase{"otherPositiveCode", "250 3145728", -1}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(FtpResume, SizeRaisesOnlyWhenTheConnectionFails)
{
    // No connection has been made yet. This is an error and not -1, so a caller can tell a missing
    // file from a missing session.
    EXPECT_THROW(ftp.Size(QStringLiteral("f")), EIdNotConnected);

    connectQuietly();
    // The server hangs up instead of answering, so there is no reply that could be turned into -1.
    server.answer(QStringLiteral("SIZE"), Answer::drop());
    EXPECT_THROW(ftp.Size(QStringLiteral("f")), EIdConnClosedGracefully);
    EXPECT_EQ(calls.statuses, QStringList{"Disconnected."});
    EXPECT_FALSE(ftp.Connected());

    // The connection is already gone at this point, yet the complaint is about the name: arguments
    // are checked before the connection is. A line break inside the name would otherwise end the
    // SIZE command and begin a second one.
    EXPECT_THROW(ftp.Size(QStringLiteral("a\r\nDELE b")), EIdUnsafeArgument);
}

// The position a store's writes reached: what the caller remembers of a broken store.
TEST_F(FtpResume, LastPositionFollowsTheWrites)
{
    const QString path = localFile(QStringLiteral("f"), patternBytes(200000));
    EXPECT_EQ(ftp.LastPosition(), 0);
    connectQuietly();

    ftp.Put(path, QStringLiteral("f"));
    EXPECT_EQ(ftp.LastPosition(), 200000);

    // Refused before any byte: a plain store reached nothing; a resumed one that gave way to a
    // whole store, refused too, nothing either.
    server.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("553 Not allowed.")));
    EXPECT_THROW(ftp.Put(path, QStringLiteral("f")), EIdReplyRFCError);
    EXPECT_EQ(ftp.LastPosition(), 0);
    // One agreement to REST and two refusals of STOR: the first ends the resumed attempt, the
    // second the whole store that replaces it, and only then does Put throw.
    server.answer(QStringLiteral("REST"), Answer::reply(QStringLiteral("350 Ok.")));
    server.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("553 Not allowed.")));
    server.answer(QStringLiteral("STOR"), Answer::reply(QStringLiteral("553 Not allowed.")));
    EXPECT_THROW(ftp.Put(path, QStringLiteral("f"), 65536), EIdReplyRFCError);
    // It must be 0 and not the 65536 asked for, or the caller would remember an offset that this
    // store never reached.
    EXPECT_EQ(ftp.LastPosition(), 0);
    EXPECT_TRUE(ftp.LastResumeRefused());

    // Stopped from the progress callback: the last position reported.
    qint64 reported = 0;
    calls.onWork = [&](qint64 count) {
        // Only the first report counts. Without this condition a later one would overwrite the
        // value that the checks below compare with.
        if (reported == 0) {
            reported = count;
            ftp.RequestStop();
        }
    };
    server.answer(QStringLiteral("REST"), Answer::reply(QStringLiteral("350 Ok.")));
    EXPECT_THROW(ftp.Put(path, QStringLiteral("f"), 1000), EIdConnClosedGracefully);
    // The first report is the offset and one piece, 33768. LastPosition being the same shows that
    // no further piece was written after the stop was requested.
    EXPECT_EQ(reported, 1000 + 32768);
    EXPECT_EQ(ftp.LastPosition(), reported);
}

} // namespace
