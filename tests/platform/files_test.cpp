#include "platform/files/files.h"

#include "platform/errors/io_error.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class QueueFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString makeFile(const QString& name, const QByteArray& bytes = "data")
    {
        writeWholeFile(path(name), bytes);
        return path(name);
    }

    // A file whose full path is longer than the 260 characters of the classic path limit; no
    // single name in it is longer than the file system allows.
    QString makeFileWithLongPath()
    {
        QString folder = dir.path();
        const QString segment(60, QLatin1Char('d'));
        while (folder.size() < 300)
            folder += QLatin1Char('/') + segment;
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/long-path-file.bin");
        writeWholeFile(file, "x");
        return file;
    }

    QTemporaryDir dir;
};

void expectInOutError(const QString& path, int code, const QString& text)
{
    try {
        files::queuedFileSize(path);
        ADD_FAILURE() << "no error for " << path.toStdString();
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, code) << path.toStdString();
        EXPECT_EQ(error.Message(), text) << path.toStdString();
    }
}

} // namespace

TEST_F(QueueFiles, DropAcceptsExistingNonFoldersOnly)
{
    const QString file = makeFile(QStringLiteral("файл.txt"));
    const QString emptyFile = makeFile(QStringLiteral("empty"), QByteArray());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("link-to-folder"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling-link"))));
    const QString longPath = makeFileWithLongPath();
    ASSERT_GT(longPath.size(), 260);

    const std::vector<std::pair<QString, bool>> cases = {
        {file, true},
        {emptyFile, true},
        {longPath, true},
        {path(QStringLiteral("folder")), false},
        {path(QStringLiteral("link-to-folder")), false},
        {path(QStringLiteral("missing.txt")), false},
        {path(QStringLiteral("dangling-link")), false},
        {longPath.left(253), false},  // what the old 253-character cut delivered: names nothing
        {QString(), false},
    };
    for (const auto& [name, queueable] : cases)
        EXPECT_EQ(files::isQueueableDrop(name), queueable) << name.toStdString();
}

TEST_F(QueueFiles, SizeIsTheFileLength)
{
    const QString readOnly = makeFile(QStringLiteral("read-only"), QByteArray(1234, 'r'));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    const std::vector<std::pair<QString, qint64>> cases = {
        {makeFile(QStringLiteral("empty"), QByteArray()), 0},
        {makeFile(QStringLiteral("small"), QByteArray(105, 'x')), 105},
        {makeFile(QStringLiteral("bigger"), QByteArray(1048577, 'x')), 1048577},
        {readOnly, 1234},
        {makeFileWithLongPath(), 1},
    };
    for (const auto& [name, size] : cases)
        EXPECT_EQ(files::queuedFileSize(name), size) << name.toStdString();
}

TEST_F(QueueFiles, SizeBeyondTwoGibibytesIsExact)
{
    const qint64 size = (qint64(5) << 30) + 1;
    QFile sparse(path(QStringLiteral("sparse.bin")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(size));
    sparse.close();
    EXPECT_EQ(files::queuedFileSize(sparse.fileName()), size);
}

TEST_F(QueueFiles, SizeOfANamedPipeDoesNotWaitForAWriter)
{
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(files::queuedFileSize(pipe), 0);
}

TEST_F(QueueFiles, UnreadableNamesRaiseTheRunTimeIoError)
{
    const QString deleted = makeFile(QStringLiteral("deleted"));
    ASSERT_TRUE(QFile::remove(deleted));
    const QString plainFile = makeFile(QStringLiteral("plain"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    expectInOutError(deleted, 2, QStringLiteral("File not found"));
    expectInOutError(QString(), 2, QStringLiteral("File not found"));
    expectInOutError(path(QStringLiteral("folder")), 5, QStringLiteral("File access denied"));
    expectInOutError(plainFile + QStringLiteral("/inside"), 3, QStringLiteral("Invalid filename"));
}
