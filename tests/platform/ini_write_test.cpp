// Writing keys: which line changes, where new lines go, the bytes written, and what a failed
// write leaves behind.
#include "platform/ini/ini_file.h"

#include "support/temp_dir.h"
#include "unprivileged_child.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMain = QStringLiteral("main");

// Starts each test in an empty temporary folder with no settings file in it, so a test that needs
// one writes it first. Results are compared as raw bytes rather than through TIniFile, which lets
// the tests see line ends, encoding and blanks exactly.
class IniWrite : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("setup.ini")); }
    QByteArray bytes() const { return readWholeFile(path()); }
    // Uses a new object for each write, so nothing held in memory from an earlier write can
    // influence the result. Exceptions pass through to the test.
    void write(const QString& section, const QString& ident, const QString& value)
    {
        TIniFile(path()).WriteString(section, ident, value);
    }
    // Names in the folder besides the settings file: a write must leave no temporary file.
    QStringList strayFiles() const
    {
        // QDir::Hidden matters here: without it a leftover temporary file whose name starts with a
        // dot would not be listed.
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("setup.ini"));
        return names;
    }

    // Deleted with all its contents when the fixture is destroyed, which happens after TearDown.
    QTemporaryDir dir;
};

TEST_F(IniWrite, CreatesTheFileWithSectionAndKey)
{
    write(kMain, QStringLiteral("repeat"), QStringLiteral("1"));
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nrepeat=1\r\n"));
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
}

// One write, with the whole file before and after it. The file contents are bytes and the
// arguments are QString, so a case also fixes how text is encoded. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct WriteCase {
    const char* name;
    QByteArray before;
    QString section;
    QString ident;
    QString value;
    QByteArray after;
};

// googletest finds this function by the argument's type and uses it when a case fails; otherwise
// it would dump the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniWriteLines : public IniWrite, public ::testing::WithParamInterface<WriteCase> {};

// Only the content of the other lines is kept, not their line ends: "[main]\nserver=a\n# odd
// line\n" with server=b comes back with CR LF after all three lines, and a last line without an
// end gets one. The matched line is rebuilt without blanks around the equals sign, so "  server =
// old" becomes "server=new", but a key already in the file keeps its own spelling, as NAME does
// when Name is written.
TEST_P(IniWriteLines, ChangesOnlyTheLineOfTheKey)
{
    const auto& c = GetParam();
    writeWholeFile(path(), c.before);
    write(c.section, c.ident, c.value);
    EXPECT_EQ(bytes(), c.after);
}

// A new key goes below the last key line of the first matching section, ahead of the blank lines
// and comments after it, or right below the header if there is no key. A line opening with a
// bracket can still be a key: "[::1]:22=old" is one, while "[main] ; passive=1 below" is a header
// despite its equals sign. Values are stored in Windows-1251, with ? for a character it lacks. The
// digit in \xB9\x31 is escaped because a plain 1 would be taken into the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteLines,
    ::testing::Values(
        WriteCase{"ReplacesValueInItsOwnLine",
                  "; settings\r\n[main]\r\nrepeat=0\r\nserver=old\r\nfolder=x\r\n\r\n[other]\r\nserver=keep\r\n",
                  kMain, "server", "new",
                  "; settings\r\n[main]\r\nrepeat=0\r\nserver=new\r\nfolder=x\r\n\r\n[other]\r\nserver=keep\r\n"},
        WriteCase{"KeepsTheFilesSpellingOfTheKey", "[MAIN]\r\nNAME=old\r\n", kMain, "Name", "Ivan",
                  "[MAIN]\r\nNAME=Ivan\r\n"},
        WriteCase{"ReplacesOnlyTheFirstOfEqualKeys", "[main]\r\nserver=a\r\nserver=b\r\n", kMain, "server", "c",
                  "[main]\r\nserver=c\r\nserver=b\r\n"},
        WriteCase{"ReplacesKeyWithBlanksAroundEquals", "[main]\r\n  server = old\r\n", kMain, "server", "new",
                  "[main]\r\nserver=new\r\n"},
        WriteCase{"NewKeyAfterTheLastKeyOfItsSection",
                  "[main]\r\nrepeat=1\r\n; note\r\nserver=x\r\n\r\n; next\r\n[other]\r\na=1\r\n", kMain, "folder",
                  "incoming",
                  "[main]\r\nrepeat=1\r\n; note\r\nserver=x\r\nfolder=incoming\r\n\r\n; next\r\n[other]\r\na=1\r\n"},
        WriteCase{"NewKeyIntoEmptySectionFollowsItsHeader", "[main]\r\n\r\n[other]\r\na=1\r\n", kMain, "repeat",
                  "0", "[main]\r\nrepeat=0\r\n\r\n[other]\r\na=1\r\n"},
        WriteCase{"NewKeyGoesToTheFirstOfTwoEqualSections", "[main]\r\na=1\r\n[main]\r\nb=2\r\n", kMain, "c", "3",
                  "[main]\r\na=1\r\nc=3\r\n[main]\r\nb=2\r\n"},
        WriteCase{"NewSectionAtTheEnd", "; top\r\n[other]\r\na=1\r\n\r\n", kMain, "repeat", "1",
                  "; top\r\n[other]\r\na=1\r\n\r\n[main]\r\nrepeat=1\r\n"},
        WriteCase{"KeyOfAnotherSectionUntouched", "[other]\r\nrepeat=5\r\n", kMain, "repeat", "1",
                  "[other]\r\nrepeat=5\r\n[main]\r\nrepeat=1\r\n"},
        WriteCase{"CommentThatLooksLikeTheKeyUntouched", "[main]\r\n;server=old\r\n", kMain, "server", "new",
                  "[main]\r\nserver=new\r\n;server=old\r\n"},
        WriteCase{"LineFeedFileComesBackWithCrLf", "[main]\nserver=a\n# odd line\n", kMain, "server", "b",
                  "[main]\r\nserver=b\r\n# odd line\r\n"},
        WriteCase{"MissingLastLineEndAdded", "[main]\r\nserver=a", kMain, "folder", "f",
                  "[main]\r\nserver=a\r\nfolder=f\r\n"},
        WriteCase{"ForeignBytesKeptAsTheyWere", "[\xD0\xE0\xE7\xED\xEE\xE5]\r\n\xEA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\r\n",
                  kMain, "a", "b",
                  "[\xD0\xE0\xE7\xED\xEE\xE5]\r\n\xEA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\r\n[main]\r\na=b\r\n"},
        WriteCase{"ValueWrittenUnchanged", "", kMain, "folder", "  \"quoted\" ; not a comment ",
                  "[main]\r\nfolder=  \"quoted\" ; not a comment \r\n"},
        WriteCase{"CyrillicInWindows1251", "", kMain, "folder", QString::fromUtf8("Папка №1 — Ёж"),
                  "[main]\r\nfolder=\xCF\xE0\xEF\xEA\xE0 \xB9\x31 \x97 \xA8\xE6\r\n"},
        WriteCase{"HeaderWithCommentKeepsItsSection", "[main] ; passive=1 below\r\nserver=a\r\n", kMain, "server",
                  "b", "[main] ; passive=1 below\r\nserver=b\r\n"},
        WriteCase{"BracketedServerKeyReplacedInTrust", "[trust]\r\n[::1]:22=old\r\n[main]\r\nx=1\r\n",
                  QStringLiteral("trust"), "[::1]:22", "new", "[trust]\r\n[::1]:22=new\r\n[main]\r\nx=1\r\n"},
        WriteCase{"NewKeyFollowsTheBracketedServerKeys", "[trust]\r\n[::1]:22=a\r\n[main]\r\nx=1\r\n",
                  QStringLiteral("trust"), "host:21", "b", "[trust]\r\n[::1]:22=a\r\nhost:21=b\r\n[main]\r\nx=1\r\n"},
        WriteCase{"CharacterWithoutByteBecomesQuestionMark", "", kMain, "folder", QString::fromUtf8("日本"),
                  "[main]\r\nfolder=??\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniWrite, EachWriteReadsTheFileAfresh)
{
    // The object outlives both writes, so a copy of the file kept from the first write would make
    // the second one drop the outside edit.
    TIniFile ini(path());
    ini.WriteString(kMain, QStringLiteral("repeat"), QStringLiteral("1"));
    // Another program edits the file between two writes of the same object.
    writeWholeFile(path(), bytes() + "added=by hand\r\n");
    // The new key lands below the line added by hand, which is now the last key of [main].
    ini.WriteString(kMain, QStringLiteral("server"), QStringLiteral("x"));
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nrepeat=1\r\nadded=by hand\r\nserver=x\r\n"));
}

// Deleting a key removes each of its lines in the first section of that name and nothing else;
// a key that is not there leaves the file as it was, and a missing file missing.
TEST_F(IniWrite, DeleteKeyRemovesOnlyThatKeysLines)
{
    // The name host:21 stands here four times: twice as a key of [trust], the second time in
    // capitals, once in a comment and once in [other].
    const QByteArray before = "; top\r\n[trust]\r\nhost:21=a\r\n; host:21=note\r\n[::1]:22=b\r\nHOST:21=c\r\n"
                              "[other]\r\nhost:21=d\r\n";
    writeWholeFile(path(), before);
    TIniFile ini(path());
    // Both host:21=a and HOST:21=c go in one call, since names match without regard to case.
    // Writing differs: it replaces only the first of equal keys.
    ini.DeleteKey(QStringLiteral("trust"), QStringLiteral("host:21"));
    EXPECT_EQ(bytes(), QByteArray("; top\r\n[trust]\r\n; host:21=note\r\n[::1]:22=b\r\n[other]\r\nhost:21=d\r\n"));
    // The section name is matched without regard to case too, and a name with brackets is found as
    // a key, not taken for a section header.
    ini.DeleteKey(QStringLiteral("TRUST"), QStringLiteral("[::1]:22"));
    EXPECT_EQ(bytes(), QByteArray("; top\r\n[trust]\r\n; host:21=note\r\n[other]\r\nhost:21=d\r\n"));

    const QFileInfo unchanged(path());
    // A key can be absent in two ways: its section exists without it, or the section itself is
    // missing. Neither may raise or change a byte.
    ini.DeleteKey(QStringLiteral("trust"), QStringLiteral("missing:1"));
    ini.DeleteKey(QStringLiteral("missing"), QStringLiteral("host:21"));
    EXPECT_EQ(QFileInfo(path()).fileTime(QFileDevice::FileModificationTime),
              unchanged.fileTime(QFileDevice::FileModificationTime));
    EXPECT_EQ(bytes(), QByteArray("; top\r\n[trust]\r\n; host:21=note\r\n[other]\r\nhost:21=d\r\n"));

    // An exception here would fail the test: deleting from an absent file counts as done, not as
    // an error.
    TIniFile(dir.filePath(QStringLiteral("none.ini"))).DeleteKey(QStringLiteral("trust"), QStringLiteral("host:21"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.ini"))));
}

TEST_F(IniWrite, ValueReadsBackAsWritten)
{
    TIniFile ini(path());
    const QString value = QString::fromUtf8("Сервер-1.example");
    ini.WriteString(kMain, QStringLiteral("server"), value);
    // The key is asked for in capitals and the default is empty, so only a real match that ignores
    // case can return the value.
    EXPECT_EQ(ini.ReadString(kMain, QStringLiteral("SERVER"), QString()), value);
    ini.WriteBool(kMain, QStringLiteral("guest"), false);
    ini.WriteBool(kMain, QStringLiteral("checked"), true);
    // Each default is the opposite of the stored value, so a lookup that missed the key would fail
    // the check.
    EXPECT_FALSE(ini.ReadBool(kMain, QStringLiteral("guest"), true));
    EXPECT_TRUE(ini.ReadBool(kMain, QStringLiteral("checked"), false));
    // Booleans are stored as 0 and 1, and each Cyrillic letter takes one byte: the six letters of
    // the server name become D1 E5 F0 E2 E5 F0.
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nserver=\xD1\xE5\xF0\xE2\xE5\xF0-1.example\r\nguest=0\r\nchecked=1\r\n"));
}

TEST_F(IniWrite, KeepsTheFilesPermissions)
{
    writeWholeFile(path(), "[main]\r\nrepeat=0\r\n");
    // 0640 is neither the 0600 usual for a temporary file nor the 0644 a new file commonly gets,
    // so a write that swapped in a new file without carrying the mode over would show.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    write(kMain, QStringLiteral("repeat"), QStringLiteral("1"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nrepeat=1\r\n"));
    EXPECT_TRUE(strayFiles().isEmpty());
}

TEST_F(IniWrite, WritesThroughASymbolicLinkToItsTarget)
{
    const QString target = dir.filePath(QStringLiteral("real.ini"));
    writeWholeFile(target, "[main]\r\nrepeat=0\r\n");
    // The link sits at the settings path and points to real.ini. Renaming a new file over that
    // path would replace the link and leave real.ini with the old value, so both the link and the
    // target's bytes are checked.
    ASSERT_TRUE(QFile::link(target, path()));
    write(kMain, QStringLiteral("repeat"), QStringLiteral("1"));
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readWholeFile(target), QByteArray("[main]\r\nrepeat=1\r\n"));
}

// Paths that no user, root included, can write a file at.
struct UnwritableCase {
    const char* name;
    const char* relativePath;
    // Chooses the obstacle the test builds: a plain file where the parent folder should be, or a
    // folder at the path of the settings file itself.
    bool parentIsAFile;
};

void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniWriteUnwritable : public IniWrite, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(IniWriteUnwritable, RaisesUnableToWriteWithTheFullPath)
{
    const auto& c = GetParam();
    if (c.parentIsAFile)
        writeWholeFile(dir.filePath(QStringLiteral("plain")), "not a folder");
    else
        ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("setup.ini"))));
    const QString target = dir.filePath(QString::fromLatin1(c.relativePath));

    // Taken after the obstacle is built and before the write, so a temporary file left behind by
    // the failed attempt shows as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    try {
        TIniFile(target).WriteString(kMain, QStringLiteral("repeat"), QStringLiteral("1"));
        // Reached only if nothing was raised; FAIL records the failure and leaves the test
        // function.
        FAIL() << "the write reported success";
    } catch (const EIniFileException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(target));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // The folder in the way must survive as a folder; the write may not put a file in its place.
    if (!c.parentIsAFile) {
        EXPECT_TRUE(QFileInfo(target).isDir());
        EXPECT_TRUE(QDir(target).isEmpty());
    }
}

// The system can neither resolve a path that runs through a plain file nor open a folder for
// writing.
INSTANTIATE_TEST_SUITE_P(Paths, IniWriteUnwritable,
                         ::testing::Values(UnwritableCase{"ParentIsAFile", "plain/setup.ini", true},
                                           UnwritableCase{"FolderNamedLikeTheFile", "setup.ini", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniWrite, RelativePathIsReportedInFull)
{
    writeWholeFile(dir.filePath(QStringLiteral("plain")), "not a folder");
    // The current folder belongs to the whole process, so it is put back before the check and
    // before the fixture deletes the folder the test moved into.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Stays empty if nothing is raised, which then fails the comparison at the end.
    QString message;
    try {
        TIniFile(QStringLiteral("plain/setup.ini")).WriteString(kMain, QStringLiteral("a"), QStringLiteral("b"));
    } catch (const EIniFileException& error) {
        message = error.Message();
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(message, QStringLiteral("Unable to write to ")
                           + QDir::toNativeSeparators(QDir(dir.path()).filePath(QStringLiteral("plain/setup.ini"))));
}

// The folder refuses new files; only the permission bits say so, which root ignores, so these
// run in an unprivileged child process.
class IniWriteLockedFolder : public IniWrite {
protected:
    void SetUp() override
    {
        // QTemporaryDir opens its folder to the owner alone, so a child running as another user
        // could not reach anything inside it.
        openForChild(dir.path());
        locked = dir.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkdir(locked));
        lockedFile = QDir(locked).filePath(QStringLiteral("setup.ini"));
        writeWholeFile(lockedFile, original);
    }
    // Gives write permission back, because a user other than root cannot delete files from a
    // folder that lacks it, and the temporary folder would be left behind. This runs after a
    // failed assertion or a skip as well.
    void TearDown() override { ::chmod(QFile::encodeName(locked).constData(), 0755); }

    // Leaves reading and entering but not writing: entries cannot be created, renamed or removed,
    // while an existing file can still be rewritten if its own mode allows. Call it only once the
    // settings file is in place.
    void lockFolder() { ::chmod(QFile::encodeName(locked).constData(), 0555); }

    // Exit codes of the child.
    static constexpr int kWritten = 0;
    // These codes must stay different from kChildCouldNotStart, which the tests take as a reason
    // to skip.
    static constexpr int kRefusedWithTheRightMessage = 1;
    static constexpr int kRefusedWithAnotherMessage = 2;

    // Tries to change the server key in the locked folder's file and reports the outcome as an
    // exit code, since neither an exception nor a failed check inside the child would reach the
    // test process.
    int writeInChild()
    {
        const QString file = lockedFile;
        const QString folder = locked;
        return runUnprivileged([file, folder]() {
            if (::access(QFile::encodeName(folder).constData(), X_OK) != 0)
                return kChildCouldNotStart;
            // The child must really be refused a new file here, or the test proves nothing.
            if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
                return kChildCouldNotStart;
            try {
                TIniFile(file).WriteString(kMain, QStringLiteral("server"), QStringLiteral("new"));
                return kWritten;
            } catch (const EIniFileException& error) {
                return error.Message() == QStringLiteral("Unable to write to ") + file ? kRefusedWithTheRightMessage
                                                                                        : kRefusedWithAnotherMessage;
            }
        });
    }

    QString locked;
    QString lockedFile;
    // A refused write must leave exactly these bytes; a successful one changes only the server
    // line.
    const QByteArray original = "; keep me\r\n[main]\r\nserver=old\r\nfolder=x\r\n";
};

TEST_F(IniWriteLockedFolder, WritableFileIsRewrittenInPlace)
{
    // Owner, group and others all get read and write, because the child may be neither the owner
    // nor in the group.
    ASSERT_TRUE(QFile::setPermissions(lockedFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                      | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    // From here on no temporary file can be made beside the settings file, so the only way to save
    // is to write into the existing one.
    lockFolder();
    const int result = writeInChild();
    if (result == kChildCouldNotStart)
        GTEST_SKIP() << "no process that respects permission bits could be started";
    EXPECT_EQ(result, kWritten);
    EXPECT_EQ(readWholeFile(lockedFile), QByteArray("; keep me\r\n[main]\r\nserver=new\r\nfolder=x\r\n"));
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("setup.ini")});
}

TEST_F(IniWriteLockedFolder, ReadOnlyFileRaisesAndStaysIntact)
{
    // With no write bit on the file and a locked folder around it, both ways of saving are closed.
    ASSERT_TRUE(QFile::setPermissions(lockedFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    lockFolder();
    const int result = writeInChild();
    if (result == kChildCouldNotStart)
        GTEST_SKIP() << "no process that respects permission bits could be started";
    EXPECT_EQ(result, kRefusedWithTheRightMessage);
    EXPECT_EQ(readWholeFile(lockedFile), original);
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("setup.ini")});
}

TEST_F(IniWriteLockedFolder, UnreadableFileIsNotOverwritten)
{
    // The folder takes new files, but the old file's other lines cannot be read to keep them.
    ASSERT_TRUE(QFile::setPermissions(lockedFile, QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    // 0777 lets the child create and rename files here, so replacing the old file would succeed
    // and could lose its comment and folder=x. Only the missing read permission stands in the way.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0777), 0);
    const QString file = lockedFile;
    const int result = runUnprivileged([file]() {
        // A child that can still read the file, as root can whatever its mode, would prove
        // nothing.
        if (::access(QFile::encodeName(file).constData(), R_OK) == 0)
            return kChildCouldNotStart;
        try {
            TIniFile(file).WriteString(kMain, QStringLiteral("server"), QStringLiteral("new"));
            return kWritten;
        } catch (const EIniFileException&) {
            // Stands for any EIniFileException here; the message is not compared.
            return kRefusedWithTheRightMessage;
        }
    });
    if (result == kChildCouldNotStart)
        GTEST_SKIP() << "no process that respects permission bits could be started";
    EXPECT_EQ(result, kRefusedWithTheRightMessage);
    EXPECT_EQ(readWholeFile(lockedFile), original);
}

} // namespace
