// The hand-over's place: XDG_RUNTIME_DIR only when it is this user's alone, otherwise a folder of
// the user's own in the temporary folder; a folder, file, symbolic link or listening process of
// another user is never taken for this user's. Another user is the unprivileged account, so
// these tests need root.
#include "platform/hand_over/private_place.h"

#include "foreign_listener.h"
#include "unprivileged_child.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using hand_over::Owner;

// Checks which folder the hand-over picks, whom it takes for a file's owner and whom it sees at
// the other end of a local socket. As root, the helpers make folders, files and links for this
// user or for the unprivileged account inside a temporary base. The table test prepares one layout
// per case, asks for the place and compares it with the expected choice. A failed ASSERT leaves
// just the helper it stands in, so tests must look at HasFatalFailure after preparing.
void makeFolder(const QString& folder, mode_t mode, uid_t owner = 0)
{
    ASSERT_TRUE(makeFolderOf(folder, mode, owner)) << folder.toStdString();
}

void makeFile(const QString& file, uid_t owner = 0)
{
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    // The same number serves as user and group id, so the file belongs wholly to that account.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), owner, owner), 0);
}

void makeLink(const QString& target, const QString& link)
{
    // The target comes first, as in symlink itself. Swapping the two would try to make the link at
    // the target's path.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// A test's folders: its base, the temporary folder in it, and the folder of the user's own there.
struct Folders {
    QString base;
    QString path(const char* name) const { return QDir(base).filePath(QString::fromUtf8(name)); }
    QString tempDir() const { return path("tmp"); }
    // Repeats the name the tested code is expected to build, with the real user id in it: for uid
    // 0 it is "tervask-uploader-0" in the temporary folder. Change both together.
    QString fallback() const
    {
        return QDir(tempDir()).filePath(QStringLiteral("tervask-uploader-%1").arg(::getuid()));
    }
};

class HandOverPlace : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so no test works with
    // half-made folders.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "another user's files need root to be made; uid is " << ::geteuid();
        ASSERT_TRUE(base.isValid());
        // Paths from folders mean nothing before this line, so it must come before the first
        // makeFolder.
        folders.base = base.path();
        // The temporary folder as the system's is: anyone may make names in it.
        makeFolder(folders.tempDir(), 01777);
    }

    QString path(const char* name) const { return folders.path(name); }

    QTemporaryDir base;
    Folders folders;
};

// None means that even the fallback is refused, because its name is taken by something that is not
// this user's own folder.
enum class Chosen { Runtime, Fallback, None };

struct PlaceCase {
    const char* name;
    // Prepares the folders and returns the value of XDG_RUNTIME_DIR.
    std::function<QString(const Folders&)> prepare;
    Chosen chosen;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceChoice : public HandOverPlace, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceChoice, TakesOnlyAFolderOfThisUserAlone)
{
    const PlaceCase& c = GetParam();
    const QString runtimeDir = c.prepare(folders);
    // Stops here if a helper in prepare failed; otherwise a missing folder could pass for a
    // deliberate fallback.
    ASSERT_FALSE(HasFatalFailure());
    const hand_over::Place place = hand_over::privatePlace(runtimeDir, folders.tempDir());
    switch (c.chosen) {
    case Chosen::Runtime:
        EXPECT_TRUE(place.usable);
        EXPECT_EQ(place.folder, runtimeDir);
        break;
    case Chosen::Fallback: {
        ASSERT_TRUE(place.usable) << place.problem.toStdString();
        EXPECT_EQ(place.folder, folders.fallback());
        struct stat status {};
        // lstat does not follow links, so a symbolic link under this name would fail the folder
        // check below.
        ASSERT_EQ(::lstat(QFile::encodeName(folders.fallback()).constData(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::getuid());
        // Matters most for the case that makes the folder with 0777 beforehand: it must be
        // tightened to 0700, not just accepted.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        break;
    }
    case Chosen::None:
        EXPECT_FALSE(place.usable) << place.folder.toStdString();
        // The problem must name the folder that stands in the way, so that the user can find it.
        EXPECT_TRUE(place.problem.contains(folders.fallback())) << place.problem.toStdString();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlaceChoice,
    ::testing::Values(
        PlaceCase{"private_runtime_folder", [](const Folders& f) {
            makeFolder(f.path("run"), 0700);
            return f.path("run");
        }, Chosen::Runtime},
        PlaceCase{"runtime_folder_open_to_the_group", [](const Folders& f) {
            makeFolder(f.path("run"), 0750);
            return f.path("run");
        }, Chosen::Fallback},
        PlaceCase{"runtime_folder_of_another_user", [](const Folders& f) {
            makeFolder(f.path("run"), 0700, kUnprivilegedId);
            return f.path("run");
        }, Chosen::Fallback},
        PlaceCase{"runtime_folder_through_a_symbolic_link", [](const Folders& f) {
            // The target alone would qualify, being 0700 and this user's, so the link is the one
            // reason for the fallback.
            makeFolder(f.path("real"), 0700);
            makeLink(f.path("real"), f.path("run"));
            return f.path("run");
        }, Chosen::Fallback},
        PlaceCase{"relative_runtime_folder", [](const Folders&) { return QStringLiteral("run"); },
                  Chosen::Fallback},
        PlaceCase{"no_runtime_folder", [](const Folders&) { return QString(); }, Chosen::Fallback},
        PlaceCase{"own_folder_opened_by_hand", [](const Folders& f) {
            makeFolder(f.fallback(), 0777);
            return QString();
        }, Chosen::Fallback},
        PlaceCase{"own_folder_name_taken_by_another_user", [](const Folders& f) {
            // The mode is right and the owner wrong. The name is fixed by the user id, so there is
            // no other folder to turn to and no place is usable.
            makeFolder(f.fallback(), 0700, kUnprivilegedId);
            return QString();
        }, Chosen::None},
        PlaceCase{"own_folder_name_is_a_symbolic_link", [](const Folders& f) {
            makeFolder(f.path("elsewhere"), 0700);
            makeLink(f.path("elsewhere"), f.fallback());
            return QString();
        }, Chosen::None},
        PlaceCase{"own_folder_name_is_a_file", [](const Folders& f) {
            makeFile(f.fallback());
            return QString();
        }, Chosen::None}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(HandOverPlace, OwnerIsThisUserOnlyForThisUsersOwnFiles)
{
    makeFile(path("mine"));
    makeFile(path("theirs"), kUnprivilegedId);
    makeLink(path("mine"), path("link"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(hand_over::ownerOf(path("missing")), Owner::Nobody);
    EXPECT_EQ(hand_over::ownerOf(path("mine")), Owner::ThisUser);
    EXPECT_EQ(hand_over::ownerOf(path("theirs")), Owner::Other);
    // The link leads to this user's own file and still counts as another's: the answer must not
    // depend on where a link points.
    EXPECT_EQ(hand_over::ownerOf(path("link")), Owner::Other);
}

TEST_F(HandOverPlace, PeerOfAnotherUserIsTold)
{
    // This user's own listener: both ends see this user.
    QLocalServer own;
    ASSERT_TRUE(own.listen(path("own")));
    QLocalSocket toOwn;
    toOwn.connectToServer(path("own"));
    ASSERT_TRUE(toOwn.waitForConnected(10000));
    ASSERT_TRUE(own.waitForNewConnection(10000));
    // The server's end of the same connection, so that the check is tried from the accepting side
    // as well as the connecting one.
    QLocalSocket* accepted = own.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(hand_over::peerIsThisUser(toOwn.socketDescriptor()));
    EXPECT_TRUE(hand_over::peerIsThisUser(accepted->socketDescriptor()));

    // Another user's listener, in a folder that user may write to.
    makeFolder(path("theirs"), 0700, kUnprivilegedId);
    // QTemporaryDir makes its folder for the owner alone, so the other account could not get
    // through it to its own folder inside.
    openForChild(base.path());
    ASSERT_FALSE(HasFatalFailure());
    ForeignListener foreign(QDir(path("theirs")).filePath(QStringLiteral("socket")));
    ASSERT_TRUE(foreign.listening());
    QLocalSocket toForeign;
    toForeign.connectToServer(QDir(path("theirs")).filePath(QStringLiteral("socket")));
    ASSERT_TRUE(toForeign.waitForConnected(10000));
    // The connection itself succeeds, so it is the peer's user that tells the two listeners apart.
    EXPECT_FALSE(hand_over::peerIsThisUser(toForeign.socketDescriptor()));
}

} // namespace
