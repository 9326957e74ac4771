// The system's rules for file names and the file questions of a resumed store, as
// platform/files answers them on POSIX systems.
#include "platform/files/files.h"

#include "support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct NameCase {
    const char* name;
    QString path;
    QString namePart;

    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class FileNamePart : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNamePart, IsTheTextBehindTheLastSlash)
{
    EXPECT_EQ(files::fileNamePart(GetParam().path), GetParam().namePart);
}

INSTANTIATE_TEST_SUITE_P(Platform, FileNamePart, ::testing::Values(
    NameCase{"absolute", QStringLiteral("/home/user/Игры/setup.exe"), QStringLiteral("setup.exe")},
    NameCase{"relative", QStringLiteral("dir/file.tar.gz"), QStringLiteral("file.tar.gz")},
    NameCase{"noSeparator", QStringLiteral("plain.txt"), QStringLiteral("plain.txt")},
    NameCase{"endsInSlash", QStringLiteral("/ends/with/slash/"), QString()},
    NameCase{"empty", QString(), QString()},
    NameCase{"backslashIsACharacter", QStringLiteral("/data/a\\b.txt"), QStringLiteral("a\\b.txt")},
    NameCase{"colonIsACharacter", QStringLiteral("/data/C:report.txt"), QStringLiteral("C:report.txt")}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct JoinCase {
    const char* name;
    QString directory;
    QString nativePath;  // files::nativeFilePath(directory, "setup.ini")
    QString pathIn;      // files::filePathIn(directory, "setup.ini")

    friend void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
};

class FilePaths : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FilePaths, PutOneSlashBetweenFolderAndName)
{
    const QString fileName = QStringLiteral("setup.ini");
    EXPECT_EQ(files::nativeFilePath(GetParam().directory, fileName), GetParam().nativePath);
    EXPECT_EQ(files::filePathIn(GetParam().directory, fileName), GetParam().pathIn);
}

INSTANTIATE_TEST_SUITE_P(Platform, FilePaths, ::testing::Values(
    JoinCase{"folder", QStringLiteral("/home/user/work"), QStringLiteral("/home/user/work/setup.ini"),
             QStringLiteral("/home/user/work/setup.ini")},
    JoinCase{"root", QStringLiteral("/"), QStringLiteral("/setup.ini"), QStringLiteral("/setup.ini")},
    JoinCase{"trailingSlash", QStringLiteral("/tmp/"), QStringLiteral("/tmp/setup.ini"), QStringLiteral("/tmp/setup.ini")},
    JoinCase{"relative", QStringLiteral("work"), QStringLiteral("work/setup.ini"), QStringLiteral("work/setup.ini")},
    JoinCase{"cyrillic", QStringLiteral("/home/пользователь"), QStringLiteral("/home/пользователь/setup.ini"),
             QStringLiteral("/home/пользователь/setup.ini")}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

class ResumeFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(ResumeFiles, StampIsTheSizeAndTimeOfARegularFileOnly)
{
    const QString file = path(QStringLiteral("файл.bin"));
    writeWholeFile(file, QByteArray(4321, 'x'));
    QFile handle(file);
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    ASSERT_TRUE(handle.setFileTime(QDateTime::fromMSecsSinceEpoch(1500000000123), QFileDevice::FileModificationTime));
    handle.close();
    ASSERT_TRUE(QFile::link(file, path(QStringLiteral("link"))));
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    const LocalFileStamp stamp = files::localFileStamp(file);
    EXPECT_EQ(stamp.size, 4321);
    EXPECT_EQ(stamp.modifiedMs, 1500000000123);
    EXPECT_EQ(files::localFileStamp(path(QStringLiteral("link"))), stamp) << "a link stands for its file";
    EXPECT_FALSE(files::localFileStamp(pipe).valid()) << "a named pipe";
    EXPECT_FALSE(files::localFileStamp(dir.path()).valid()) << "a folder";
    EXPECT_FALSE(files::localFileStamp(path(QStringLiteral("missing"))).valid()) << "a missing file";
}

TEST_F(ResumeFiles, RemoveFileRemovesAndIgnoresAMissingFile)
{
    const QString file = path(QStringLiteral("copy.txt"));
    writeWholeFile(file, "bytes");
    files::removeFile(file);
    EXPECT_FALSE(QFile::exists(file));
    files::removeFile(file);  // already gone: nothing raised
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
