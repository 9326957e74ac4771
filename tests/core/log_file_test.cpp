/*
 * Checks what status_log::saveLogFile leaves on disk: the exact bytes, the replacement of an
 * earlier file, and the EFCreateError raised when the target cannot be written. The LogFile
 * fixture gives every test a fresh temporary folder, in which the test prepares files, saves and
 * reads back. Several tests also compare the folder's listing, so a leftover file beside the log
 * fails them even when the log itself is right.
 */
#include "core/log/status_log.h"

#include "file_size_limit.h"
#include "platform/errors/exception.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QStringList entries() const
    {
        // Hidden entries are listed too, so a leftover whose name starts with a dot is noticed;
        // sorting by name keeps the comparison stable.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Saves and expects the exact failure message.
    void expectSaveFails(const QString& path, const QStringList& lines, const QString& reason)
    {
        try {
            status_log::saveLogFile(path, lines);
            // Reached only when nothing was thrown; an exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "saved " << path.toStdString();
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Message(), QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
        }
    }

    QTemporaryDir dir;
    const QStringList lines = {QStringLiteral("Отключение завершено."), QStringLiteral("Transfer aborted"), QString(),
                               QStringLiteral("Ёж")};
    // The same four lines in Windows-1251: one byte per letter, Ё as A8 outside the run of the
    // other Cyrillic letters, and the null string as a bare CR LF.
    const QByteArray linesBytes = QByteArray("\xCE\xF2\xEA\xEB\xFE\xF7\xE5\xED\xE8\xE5\x20\xE7\xE0\xE2\xE5\xF0"
                                             "\xF8\xE5\xED\xEE\x2E\r\n"
                                             "Transfer aborted\r\n"
                                             "\r\n"
                                             "\xA8\xE6\r\n");
};

} // namespace

TEST_F(LogFile, HoldsWindows1251LinesEachEndedByCrLf)
{
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    status_log::saveLogFile(path, lines);
    EXPECT_EQ(readWholeFile(path), linesBytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("log.txt")});
}

TEST_F(LogFile, ReplacesTheWholeEarlierFile)
{
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // Far longer than the next text, so overwriting without truncation would leave a tail of "o"
    // behind.
    writeWholeFile(path, QByteArray(500, 'o'));
    status_log::saveLogFile(path, {QStringLiteral("a")});
    EXPECT_EQ(readWholeFile(path), QByteArray("a\r\n"));
    // No lines give an empty file, not a single line break.
    status_log::saveLogFile(path, {});
    EXPECT_EQ(readWholeFile(path), QByteArray());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("log.txt")});
}

TEST_F(LogFile, FolderInThePlaceOfTheFileIsReportedAndKept)
{
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("log.txt")));
    expectSaveFails(path, lines, QStringLiteral("Is a directory"));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("log.txt")});
}

TEST_F(LogFile, FolderThatCannotExistIsReported)
{
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    writeWholeFile(notAFolder, "x");
    // The parent of the target is a regular file, so the path cannot be opened, and that file must
    // keep its content.
    expectSaveFails(notAFolder + QStringLiteral("/log.txt"), lines, QStringLiteral("Not a directory"));
    EXPECT_EQ(readWholeFile(notAFolder), QByteArray("x"));
}

TEST_F(LogFile, SaveCutShortLeavesTheEarlierFileIntact)
{
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray earlier("earlier\r\n");
    writeWholeFile(path, earlier);
    {
        // The lines need 47 bytes, so a limit of 16 stops the save part way; the block ends the
        // limit's life before the file is read back.
        const FileSizeLimit diskFillsUp(16);
        expectSaveFails(path, lines, QStringLiteral("File too large"));
    }
    EXPECT_EQ(readWholeFile(path), earlier);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("log.txt")});
}
