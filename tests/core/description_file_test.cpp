/*
 * Pins down the description text that accompanies a remote file: its exact bytes, the remote name
 * it gets, and the temporary copy on disk. The first two are checked on plain tables. The copy
 * tests share a fixture that gives each an empty folder of its own and the same 39 bytes, and they
 * look at what the folder holds afterwards. Some change state of the whole process, such as the
 * working directory or the file size limit, and put it back before they end.
 */
#include "core/describe/description_file.h"

#include "file_size_limit.h"
#include "platform/errors/io_error.h"
#include "support/temp_dir.h"
#include "support/temporary_files_in.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// QByteArray measures this literal up to the first zero byte, so it may hold none; the Bytes test
// asserts that all 19 arrived.
const QByteArray kPrefix("\xEF\xE5\xF0\xE5\xEB\xEE\xE6\xE8\xF2\xFC\x20\xE2\x20\xEF\xE0\xEF\xEA\xF3\x20");

class DescriptionCopy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QStringList entries() const
    {
        // Hidden files count too, so a leftover under a dotted name would not go unnoticed.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    // Comes from the function under test, so the copy tests prove only that bytes reach the disk
    // unchanged; their content is the Bytes test's matter.
    const QByteArray bytes = describe::descriptionFileBytes(QStringLiteral("Игры"), QStringLiteral("Новая версия"));
};

void expectInOutError(const std::function<void()>& action, int code)
{
    try {
        action();
        // Reached only when the action returns; an exception of another type passes through and
        // fails the test by itself.
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, code);
        EXPECT_EQ(error.Message(), EInOutError::textFor(code));
    }
}

} // namespace

TEST(DescriptionFile, Bytes)
{
    struct Case {
        const char* what;
        QString folder;
        QString description;
        QByteArray bytes;
    };
    ASSERT_EQ(kPrefix.size(), 19);
    // Each of the two texts is followed by one CR LF, whatever it holds: an empty folder still
    // gives its line break, and a description already ending in one gets a second.
    const std::vector<Case> cases = {
        {"worked example", QStringLiteral("Игры"), QStringLiteral("Новая версия"),
         kPrefix + "\xC8\xE3\xF0\xFB\r\n\xCD\xEE\xE2\xE0\xFF\x20\xE2\xE5\xF0\xF1\xE8\xFF\r\n"},
        {"empty folder", QString(), QStringLiteral("Demo"), kPrefix + "\r\nDemo\r\n"},
        {"empty description", QStringLiteral("Soft"), QString(), kPrefix + "Soft\r\n\r\n"},
        {"three-line description", QStringLiteral("Soft"), QStringLiteral("one\r\ntwo\r\nthree"),
         kPrefix + "Soft\r\none\r\ntwo\r\nthree\r\n"},
        {"description ending in a line break", QStringLiteral("Soft"), QStringLiteral("one\r\n"),
         kPrefix + "Soft\r\none\r\n\r\n"},
        {"texts taken unchanged", QStringLiteral(" a/b "), QStringLiteral("  x\t"), kPrefix + " a/b \r\n  x\t\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe::descriptionFileBytes(c.folder, c.description).toHex(' '), c.bytes.toHex(' ')) << c.what;
    // 19 for the prefix, 4 + 2 for the folder and its line break, 12 + 2 for the description: one
    // byte for each Cyrillic letter, where UTF-8 would take two.
    EXPECT_EQ(describe::descriptionFileBytes(QStringLiteral("Игры"), QStringLiteral("Новая версия")).size(), 39);
}

TEST(DescriptionFile, RemoteNameAlwaysGetsTxt)
{
    // The suffix is added without a look at the name's own ending, so the result always differs
    // from the name it came from.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("x"), QStringLiteral("x.txt")},
        {QStringLiteral("x.txt"), QStringLiteral("x.txt.txt")},
        {QString(), QStringLiteral(".txt")},
        {QStringLiteral("X.TXT"), QStringLiteral("X.TXT.txt")},
    };
    for (const auto& [remoteName, descriptionName] : cases)
        EXPECT_EQ(describe::descriptionRemoteName(remoteName), descriptionName) << remoteName.toStdString();
}

TEST_F(DescriptionCopy, IsANewFileInTheTemporaryFilesDirectory)
{
    const TemporaryFilesIn temporaryFiles(dir.path());
    const QString first = describe::writeDescriptionCopy(QDir::tempPath(), bytes);
    const QString second = describe::writeDescriptionCopy(QDir::tempPath(), bytes);

    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_EQ(readWholeFile(first), bytes);
    EXPECT_EQ(readWholeFile(second), bytes);
    EXPECT_EQ(entries().size(), 2);

    describe::removeDescriptionCopy(first);
    describe::removeDescriptionCopy(second);
    EXPECT_TRUE(entries().isEmpty());
    describe::removeDescriptionCopy(first);  // already gone: ignored
}

TEST_F(DescriptionCopy, PassesOverNamesAlreadyTaken)
{
    writeWholeFile(dir.filePath(QStringLiteral("taken.txt")), "keep me");
    // The first name meets the existing file and the second is free; a third call would take from
    // an empty list.
    QStringList names = {QStringLiteral("taken.txt"), QStringLiteral("fresh.txt")};
    const QString copy = describe::writeDescriptionCopyIn(dir.path(), bytes, [&names] { return names.takeFirst(); });

    EXPECT_EQ(copy, dir.filePath(QStringLiteral("fresh.txt")));
    EXPECT_EQ(readWholeFile(copy), bytes);
    EXPECT_EQ(readWholeFile(dir.filePath(QStringLiteral("taken.txt"))), QByteArray("keep me"));
}

TEST_F(DescriptionCopy, NeverReplacesAFileEvenWhenEveryNameIsTaken)
{
    writeWholeFile(dir.filePath(QStringLiteral("taken.txt")), "keep me");
    // The generator below never offers a free name, so only the writer's own limit of 100 tries
    // ends the loop.
    int attempts = 0;
    expectInOutError([&] {
        describe::writeDescriptionCopyIn(dir.path(), bytes, [&attempts] { ++attempts; return QStringLiteral("taken.txt"); });
    }, 17);
    EXPECT_EQ(attempts, 100);
    EXPECT_EQ(readWholeFile(dir.filePath(QStringLiteral("taken.txt"))), QByteArray("keep me"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("taken.txt")});
}

TEST_F(DescriptionCopy, MissingTemporaryFilesDirectoryRaisesFileNotFound)
{
    // Qt then names no directory at all; the copy must not land in the working directory.
    const QString workingDirectory = QDir::currentPath();
    // With the watched folder as working directory, a copy written to a relative path would show
    // up in entries().
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        const TemporaryFilesIn temporaryFiles(dir.filePath(QStringLiteral("missing")));
        expectInOutError([&] { describe::writeDescriptionCopy(QDir::tempPath(), bytes); }, 2);
    }
    QDir::setCurrent(workingDirectory);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(DescriptionCopy, CopyCutShortIsRemovedAndReported)
{
    {
        // 10 of the 39 bytes fit, so the write fails with part of the copy on disk. The limit
        // holds for every file the process writes, hence the narrow scope.
        const FileSizeLimit diskFillsUp(10);
        expectInOutError([&] {
            describe::writeDescriptionCopyIn(dir.path(), bytes, [] { return QStringLiteral("copy.txt"); });
        }, EFBIG);
    }
    EXPECT_TRUE(entries().isEmpty());
}
