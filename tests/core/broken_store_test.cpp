// The resume rule: when the next store of an item asks the server for the remote size, at which
// offset it goes on, what an item remembers after a store, and the local file's stamp.
#include "core/resume/broken_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The server text carries its port, so the otherServer row, which drops ":2121", names another
// server.
StoreTarget baseTarget()
{
    return StoreTarget{QStringLiteral("ftp.example.org:2121"), QStringLiteral("user"), QStringLiteral("/incoming"),
                       QStringLiteral("build.zip"), QStringLiteral("/home/u/build.zip")};
}

// The localFileTouched row moves the time by a single millisecond and expects no resume, so the
// rule may not round it to seconds.
constexpr LocalFileStamp kBaseStamp{5 * kMiB, 1700000000123};

// A store of 5 MiB that broke after its writes reached 3.25 MiB.
BrokenStore baseMemory()
{
    // 3 MiB + 256 KiB is 3407872 bytes, well inside the 5 MiB file, so the server's answer can lie
    // just below, at or above the bytes written without meeting the local size as well.
    return BrokenStore{baseTarget(), 3 * kMiB + kMiB / 4, kBaseStamp};
}

// One row starts from the base memory, target and stamp and changes only what it names. The
// changes are lambdas without captures, which convert to plain function pointers; one with a
// capture would not compile here.
struct RuleCase {
    const char* name;
    void (*changeMemory)(std::optional<BrokenStore>&); // null: the base memory
    void (*changeNow)(StoreTarget&, LocalFileStamp&);  // null: the same target, the file unchanged
    qint64 remoteSize;                                  // the server's SIZE answer, -1 refused
    bool asks;
    // 0 means storing from the first byte. Every row with asks false expects 0 here as well.
    qint64 offset;
    // GoogleTest finds this through the argument's type and prints the row's name in a failure
    // instead of the struct's raw bytes.
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class ResumeRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ResumeRule, DecidesWhetherToAskAndWhereToGoOn)
{
    const RuleCase& c = GetParam();
    std::optional<BrokenStore> memory = baseMemory();
    if (c.changeMemory)
        c.changeMemory(memory);
    StoreTarget target = baseTarget();
    LocalFileStamp now = kBaseStamp;
    if (c.changeNow)
        c.changeNow(target, now);

    EXPECT_EQ(resume::shouldAskRemoteSize(memory, target, now), c.asks);
    // Called even where no size would be asked: in the otherUser row the answer passed in is 3 MiB
    // and the offset must still be 0, so resumeOffset has to check the memory itself and not lean
    // on its caller.
    EXPECT_EQ(resume::resumeOffset(memory, target, now, c.remoteSize), c.offset);
}

// An answer is used when it is above 0, not above the bytes written and below the local size. With
// 3407872 written, 3407872 resumes and 3407873 starts over; with all 5 MiB written, 4 MiB resumes
// while 5 MiB leaves nothing to send and gives 0. answerAboveTheLocalSize has 6 MiB written, so
// that only the size bound can refuse the answer. emptyRemoteName clears both sides, so they match
// and the emptiness alone refuses. In oneByteFile no offset lies between 0 and 1, so there is
// nothing to ask for.
INSTANTIATE_TEST_SUITE_P(Cases, ResumeRule, ::testing::Values(
    RuleCase{"resumesAtTheAnswer", nullptr, nullptr, 3 * kMiB, true, 3 * kMiB},
    RuleCase{"answerEqualToTheBytesWritten", nullptr, nullptr, 3 * kMiB + kMiB / 4, true, 3 * kMiB + kMiB / 4},
    RuleCase{"oneByteOnTheServer", nullptr, nullptr, 1, true, 1},
    RuleCase{"answerAboveTheBytesWritten", nullptr, nullptr, 3 * kMiB + kMiB / 4 + 1, true, 0},
    RuleCase{"answerZero", nullptr, nullptr, 0, true, 0},
    RuleCase{"sizeRefused", nullptr, nullptr, -1, true, 0},
    RuleCase{"everythingWrittenAnswerBelowTheSize",
             [](std::optional<BrokenStore>& m) { m->bytesWritten = 5 * kMiB; }, nullptr, 4 * kMiB, true, 4 * kMiB},
    RuleCase{"answerEqualToTheLocalSize",
             [](std::optional<BrokenStore>& m) { m->bytesWritten = 5 * kMiB; }, nullptr, 5 * kMiB, true, 0},
    RuleCase{"answerAboveTheLocalSize",
             [](std::optional<BrokenStore>& m) { m->bytesWritten = 6 * kMiB; }, nullptr, 5 * kMiB + 1, true, 0},
    RuleCase{"nothingRemembered", [](std::optional<BrokenStore>& m) { m.reset(); }, nullptr, 3 * kMiB, false, 0},
    RuleCase{"nothingWritten", [](std::optional<BrokenStore>& m) { m->bytesWritten = 0; }, nullptr, 0, false, 0},
    RuleCase{"otherServer", nullptr, [](StoreTarget& t, LocalFileStamp&) { t.server = QStringLiteral("ftp.example.org"); },
             3 * kMiB, false, 0},
    RuleCase{"otherUser", nullptr, [](StoreTarget& t, LocalFileStamp&) { t.user = QStringLiteral("Anonymous"); },
             3 * kMiB, false, 0},
    RuleCase{"otherFolder", nullptr, [](StoreTarget& t, LocalFileStamp&) { t.folder = QStringLiteral("/incoming/"); },
             3 * kMiB, false, 0},
    RuleCase{"otherRemoteName", nullptr, [](StoreTarget& t, LocalFileStamp&) { t.remoteName = QStringLiteral("Build.zip"); },
             3 * kMiB, false, 0},
    RuleCase{"emptyRemoteName",
             [](std::optional<BrokenStore>& m) { m->target.remoteName.clear(); },
             [](StoreTarget& t, LocalFileStamp&) { t.remoteName.clear(); }, 3 * kMiB, false, 0},
    RuleCase{"otherLocalPath", nullptr, [](StoreTarget& t, LocalFileStamp&) { t.localPath = QStringLiteral("/home/u/b.zip"); },
             3 * kMiB, false, 0},
    RuleCase{"localFileGrew", nullptr, [](StoreTarget&, LocalFileStamp& s) { s.size += 1; }, 3 * kMiB, false, 0},
    RuleCase{"localFileShrank", nullptr, [](StoreTarget&, LocalFileStamp& s) { s.size = 4 * kMiB; }, 3 * kMiB, false, 0},
    RuleCase{"localFileTouched", nullptr, [](StoreTarget&, LocalFileStamp& s) { s.modifiedMs += 1; }, 3 * kMiB, false, 0},
    RuleCase{"localFileGone", nullptr, [](StoreTarget&, LocalFileStamp& s) { s = LocalFileStamp{}; }, 3 * kMiB, false, 0},
    RuleCase{"oneByteFile",
             [](std::optional<BrokenStore>& m) { m->local.size = 1; m->bytesWritten = 1; },
             [](StoreTarget&, LocalFileStamp& s) { s.size = 1; }, 1, false, 0}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

struct AfterStoreCase {
    const char* name;
    bool rememberedBefore;
    bool stampValid;
    bool arrived;
    qint64 positionReached;
    enum { Nothing, Before, New } expected;
    friend void PrintTo(const AfterStoreCase& c, std::ostream* os) { *os << c.name; }
};

class MemoryAfterStore : public ::testing::TestWithParam<AfterStoreCase> {};

TEST_P(MemoryAfterStore, KeepsWhatTheNextStoreNeeds)
{
    const AfterStoreCase& c = GetParam();
    const std::optional<BrokenStore> before =
        c.rememberedBefore ? std::optional<BrokenStore>(baseMemory()) : std::nullopt;
    StoreTarget target = baseTarget();
    target.folder = QStringLiteral("/elsewhere"); // tells the new memory from the old one
    // Size and time both differ from kBaseStamp, so the New rows cannot pass with the old memory's
    // stamp carried over.
    const LocalFileStamp stamp = c.stampValid ? LocalFileStamp{7 * kMiB, 42} : LocalFileStamp{};

    const std::optional<BrokenStore> after = resume::memoryAfterStore(before, target, stamp, c.arrived, c.positionReached);

    switch (c.expected) {
    case AfterStoreCase::Nothing:
        EXPECT_FALSE(after.has_value());
        break;
    case AfterStoreCase::Before:
        // Both rows that end here have a remembered store, so two empty optionals cannot compare
        // equal by accident.
        EXPECT_EQ(after, before);
        break;
    case AfterStoreCase::New:
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->target, target);
        EXPECT_EQ(after->bytesWritten, c.positionReached);
        EXPECT_EQ(after->local, stamp);
        break;
    }
}

// Arrival wins and clears the memory. Otherwise a new memory needs both a valid stamp and a
// position above 0; failing either, the old one stays, if there was one. Position 1 replaces the
// remembered 3407872, so the latest break counts and not the furthest.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryAfterStore, ::testing::Values(
    AfterStoreCase{"arrivedForgets", true, true, true, 7 * kMiB, AfterStoreCase::Nothing},
    AfterStoreCase{"arrivedWithoutMemory", false, true, true, 7 * kMiB, AfterStoreCase::Nothing},
    AfterStoreCase{"brokeAfterWrites", false, true, false, 3 * kMiB, AfterStoreCase::New},
    AfterStoreCase{"brokeAfterWritesReplacesTheOldMemory", true, true, false, 1, AfterStoreCase::New},
    AfterStoreCase{"brokeBeforeAnyWriteKeepsTheOldMemory", true, true, false, 0, AfterStoreCase::Before},
    AfterStoreCase{"brokeBeforeAnyWriteWithoutMemory", false, true, false, 0, AfterStoreCase::Nothing},
    AfterStoreCase{"unreadableFileRemembersNothingNew", true, false, false, 3 * kMiB, AfterStoreCase::Before}),
    [](const ::testing::TestParamInfo<AfterStoreCase>& info) { return std::string(info.param.name); });

TEST(LocalFileStamp, FollowsTheFilesSizeAndModificationTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f.bin"));

    EXPECT_FALSE(resume::localFileStamp(path).valid()) << "missing file";
    EXPECT_FALSE(resume::localFileStamp(dir.path()).valid()) << "a folder";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(1000, 'x')), 1000);
    file.close();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1600000000000);
    // The time is set in a second opening, once the data has reached the file, since a buffered
    // write flushed later would move the modification time again. ReadWrite keeps the 1000 bytes;
    // WriteOnly would truncate them.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();

    const LocalFileStamp first = resume::localFileStamp(path);
    EXPECT_EQ(first.size, 1000);
    EXPECT_EQ(first.modifiedMs, 1600000000000);
    EXPECT_EQ(resume::localFileStamp(path), first) << "nothing changed";

    // Same size, new content and time: a different file for the rule.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Writing starts at position 0, so the new bytes overwrite the old ones and the length stays
    // 1000.
    ASSERT_EQ(file.write(QByteArray(1000, 'y')), 1000);
    ASSERT_TRUE(file.setFileTime(when.addSecs(1), QFileDevice::FileModificationTime));
    file.close();
    const LocalFileStamp second = resume::localFileStamp(path);
    EXPECT_EQ(second.size, 1000);
    // The sizes are equal, so only the modification time can tell the two stamps apart.
    EXPECT_NE(second, first);
}

} // namespace
