// Files from outside the window: the program's own arguments, and a second start in the same
// folder that hands its files to the running window (the real program started as a second
// process) instead of opening a window of its own. The hand-over meets only this user's own
// window, and a start reports its files as handed over exactly when the window will queue them.
#include "forms/main_window_fixture.h"

#include "app/file_hand_over.h"
#include "build_constants.h"
#include "core/start/command_line.h"
#include "core/start/hand_over_message.h"
#include "forms/main/handed_files.h"
#include "platform/foreign_listener.h"
#include "platform/unprivileged_child.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program beside the test binaries in the build tree (tests/forms/ -> app/).
QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../app/tervask-uploader"));
}

// Starts the program in `startDir` with these variables added to the test's environment.
std::unique_ptr<QProcess> startProgram(const QString& startDir, const QStringList& arguments,
                                       const QList<QPair<QString, QString>>& variables)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const auto& [name, value] : variables)
        env.insert(name, value);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(startDir);
    process->start(programPath(), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

struct Finished {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs this window's loop until the program ends (it must, within a generous bound).
Finished waitForEnd(QProcess& process)
{
    QDeadlineTimer deadline(30000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    Finished finished;
    if (process.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "the second start did not end: it opened a window of its own";
        process.kill();
        process.waitForFinished(5000);
        return finished;
    }
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

// Waits until the running program has written `text` to its error output; false when it ended
// or did not within a generous bound.
bool waitForError(QProcess& process, const QByteArray& text, QByteArray& err)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        err += process.readAllStandardError();
        if (err.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(20);
    }
    return false;
}

void stopProgram(QProcess& process)
{
    process.kill();
    process.waitForFinished(10000);
}

const QByteArray kNoAnswer =
    QByteArray("tervask-uploader: программа, запущенная из этой папки, не отвечает; файлы не переданы.\n");

class WindowHandOver : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The test's own runtime folder (private, mode 0700) and temporary folder: parallel
        // runs never meet.
        ASSERT_TRUE(runtimeDir.isValid());
        ASSERT_TRUE(tempDir.isValid());
        ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    }

    hand_over::Place place() const { return hand_over::privatePlace(runtimeDir.path(), tempDir.path()); }
    QString serverName() const { return FileHandOver(place(), startDir.path()).serverName(); }

    std::unique_ptr<QProcess> startProgram(const QStringList& arguments)
    {
        return ::startProgram(startDir.path(), arguments,
                              {{QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path()},
                               {QStringLiteral("TMPDIR"), tempDir.path()}});
    }

    // This test's window listens as the first start does.
    void listenAsFirstStart(const QString& folder)
    {
        handOver = std::make_unique<FileHandOver>(place(), folder);
        ASSERT_EQ(handOver->start({}), FileHandOver::Outcome::Listening);
        handed = std::make_unique<HandedFiles>(HandedFiles::Window{
            [this] { form1->BringToFront(); }, [this](const QStringList& files) { form1->DropFiles(files); }});
        handOver->receiveWith([this](const QStringList& files) { handed->take(files); });
    }
    void listenAsFirstStart() { listenAsFirstStart(startDir.path()); }

    QStringList queuedPaths() const
    {
        QStringList paths;
        for (int i = 0; i < form1->Queue.count(); ++i)
            paths << form1->Queue.item(i).localPath;
        return paths;
    }

    // Holds the hand-over socket.
    QTemporaryDir runtimeDir{socketDirTemplate()};
    QTemporaryDir tempDir;
    std::unique_ptr<FileHandOver> handOver;
    std::unique_ptr<HandedFiles> handed;
};

TEST_F(WindowHandOver, ArgumentsAreQueuedAsADropOfThem)
{
    createWindows();
    const QString absolute = makeFile(QStringLiteral("a.bin"), 10);
    QFile relative(QDir(startDir.path()).filePath(QStringLiteral("rel.txt")));
    ASSERT_TRUE(relative.open(QIODevice::WriteOnly));
    relative.write("12345");
    relative.close();
    const QString folder = filesDir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));

    const command_line::Request request = command_line::parse(
        {absolute, QStringLiteral("rel.txt"), folder, QStringLiteral("missing.bin")}, startDir.path());
    form1->DropFiles(request.files);

    EXPECT_EQ(queuedPaths(), (QStringList{absolute, QDir(startDir.path()).filePath(QStringLiteral("rel.txt"))}));
    EXPECT_EQ(gridRows().size(), 2);
}

TEST_F(WindowHandOver, SecondStartHandsItsFilesToTheRunningWindow)
{
    createWindows();
    listenAsFirstStart();
    const QString first = makeFile(QStringLiteral("first.bin"), 3);
    const QString second = makeFile(QStringLiteral("второй файл.bin"), 4);
    QFile relative(QDir(startDir.path()).filePath(QStringLiteral("rel.txt")));
    ASSERT_TRUE(relative.open(QIODevice::WriteOnly));
    relative.close();

    auto process = startProgram({first, second, QStringLiteral("rel.txt"), filesDir.path()});
    const Finished finished = waitForEnd(*process);

    EXPECT_EQ(finished.status, 0) << finished.err.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 3, 10000);
    EXPECT_EQ(queuedPaths(), (QStringList{first, second, QDir(startDir.path()).filePath(QStringLiteral("rel.txt"))}));
    EXPECT_EQ(gridRows().size(), 3);
    // The socket lies in the runtime folder, and nothing of the hand-over in the temporary one.
    EXPECT_EQ(QFileInfo(serverName()).absolutePath(), runtimeDir.path());
    EXPECT_TRUE(QDir(tempDir.path()).isEmpty());
}

// Words after "--" are files, never Qt's options: Qt gets the program's name only and takes its
// platform from the environment (offscreen here), so a platform named in the arguments is not
// looked for (Qt would end the program when it is missing), and the file after it arrives.
TEST_F(WindowHandOver, QtsOptionsAfterTheEndOfOptionsAreFileNames)
{
    createWindows();
    listenAsFirstStart();
    const QString file = makeFile(QStringLiteral("after-options.bin"), 3);

    auto process = startProgram({QStringLiteral("--"), QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
                                 QStringLiteral("-platformpluginpath"), filesDir.path(), file});
    const Finished finished = waitForEnd(*process);

    EXPECT_EQ(finished.status, 0) << finished.err.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 1, 10000);
    EXPECT_EQ(queuedPaths(), QStringList{file});
}

TEST_F(WindowHandOver, FilesHandedOverWhileAModalDialogIsOpenSurvive)
{
    createWindows();
    listenAsFirstStart();
    QSignalSpy ended(handOver.get(), &FileHandOver::exchangeEnded);
    const QString file = makeFile(QStringLiteral("late.bin"), 5);
    QDialog modal(form1);
    modal.setModal(true);
    modal.show();
    QTRY_VERIFY(QApplication::activeModalWidget() == &modal);

    auto process = startProgram({file});
    const Finished finished = waitForEnd(*process);
    // The second start ends well only once the window has answered that it holds the files.
    ASSERT_EQ(finished.status, 0) << finished.err.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(form1->Queue.count(), 0) << "queued while the dialog was open";

    modal.close();
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 1, 5000);
    EXPECT_EQ(queuedPaths(), QStringList{file});
}

TEST_F(WindowHandOver, FilesReportedNotHandedOverAreNeverQueued)
{
    createWindows();
    listenAsFirstStart();
    QSignalSpy ended(handOver.get(), &FileHandOver::exchangeEnded);
    const QString file = makeFile(QStringLiteral("slow.bin"), 5);

    // The window is busy: this thread waits for the start without serving the socket, so the
    // start's offer lies unread until it gives up.
    auto process = startProgram({file});
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitCode(), 1);
    EXPECT_EQ(process->readAllStandardError(), kNoAnswer);

    // The window wakes up, reads the offer and answers it; the start is gone without its commit.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    EXPECT_EQ(form1->Queue.count(), 0);

    // The window takes the next start's files as before.
    const QString next = makeFile(QStringLiteral("next.bin"), 2);
    auto second = startProgram({next});
    EXPECT_EQ(waitForEnd(*second).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 1, 10000);
    EXPECT_EQ(queuedPaths(), QStringList{next});
}

TEST_F(WindowHandOver, StaleSocketOfACrashedRunIsRecovered)
{
    // A first program that crashes leaves its socket behind.
    auto crashed = startProgram({});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(serverName()), 20000);
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(serverName()));

    // The next start listens in its place, and a start after it finds it.
    createWindows();
    listenAsFirstStart();
    const QString file = makeFile(QStringLiteral("after-crash.bin"), 2);
    auto process = startProgram({file});
    const Finished finished = waitForEnd(*process);
    EXPECT_EQ(finished.status, 0) << finished.err.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 1, 10000);
    EXPECT_EQ(queuedPaths(), QStringList{file});
}

TEST_F(WindowHandOver, StartInAnotherFolderOpensItsOwnWindow)
{
    createWindows();
    listenAsFirstStart(filesDir.path());

    // Started in startDir: nobody listens for that folder, so this start listens itself.
    auto process = startProgram({});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(serverName()), 20000);
    EXPECT_EQ(process->state(), QProcess::Running);
    stopProgram(*process);
    EXPECT_EQ(form1->Queue.count(), 0);
}

// Another user's things where a start looks for its window. The other user is the unprivileged
// account, so these cases need root. The start never sends them anything and opens its own
// window at once.
enum class InTheWay {
    OwnFolderNameTaken,       // no runtime folder; the temporary folder's name for ours is theirs
    TheirRuntimeFolder,       // XDG_RUNTIME_DIR names their private folder, where they listen
    TheirLock,                // their lock file in our runtime folder
    TheirSocket,              // their listening socket in our runtime folder
    TheyListenOnOurSocket,    // a socket file of ours, but their process listens on it
};

struct InTheWayCase {
    const char* name;
    InTheWay what;
    QByteArray warning;  // what the start says, empty: it listens in its own folder instead
    int connections;     // the connections their listener sees (never any byte)
};

void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.name; }

class AnotherUsersHandOver : public ::testing::TestWithParam<InTheWayCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "another user's files need root to be made; uid is " << ::geteuid();
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(startDir.isValid());
        openForChild(base.path());
        makeFolder(runtime(), 0700, 0);
        makeFolder(temp(), 01777, 0);
        makeFolder(theirs(), 0700, kUnprivilegedId);
    }

    QString path(const char* name) const { return QDir(base.path()).filePath(QString::fromUtf8(name)); }
    QString runtime() const { return path("run"); }
    QString temp() const { return path("tmp"); }
    QString theirs() const { return path("theirs"); }
    QString ownFallback() const { return QDir(temp()).filePath(QStringLiteral("tervask-uploader-%1").arg(::getuid())); }
    QString name() const { return hand_over::serverName(startDir.path(), hand_over::userKey()); }

    static void makeFolder(const QString& folder, mode_t mode, uid_t owner)
    {
        ASSERT_TRUE(makeFolderOf(folder, mode, owner)) << folder.toStdString();
    }

    QTemporaryDir base{QDir(QDir::tempPath()).filePath(QStringLiteral("tho-XXXXXX"))};
    QTemporaryDir startDir;
};

TEST_P(AnotherUsersHandOver, IsNeverUsed)
{
    const InTheWayCase& c = GetParam();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<ForeignListener> listener;
    QString runtimeDir = runtime();
    switch (c.what) {
    case InTheWay::OwnFolderNameTaken:
        runtimeDir.clear();
        makeFolder(ownFallback(), 0700, kUnprivilegedId);
        listener = std::make_unique<ForeignListener>(QDir(ownFallback()).filePath(name()));
        break;
    case InTheWay::TheirRuntimeFolder:
        runtimeDir = theirs();
        listener = std::make_unique<ForeignListener>(QDir(theirs()).filePath(name()));
        break;
    case InTheWay::TheirLock: {
        const QString lock = QDir(runtime()).filePath(name() + QStringLiteral(".lock"));
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A live process's id: a lock that would be waited for.
        file.write(QByteArray::number(QCoreApplication::applicationPid()) + "\ntervask-uploader\n");
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), kUnprivilegedId, kUnprivilegedId), 0);
        break;
    }
    case InTheWay::TheirSocket:
    case InTheWay::TheyListenOnOurSocket: {
        // Made where they may write, then moved into our folder: it goes on listening there.
        const QString made = QDir(theirs()).filePath(QStringLiteral("socket"));
        listener = std::make_unique<ForeignListener>(made);
        const QString moved = QDir(runtime()).filePath(name());
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(moved).constData()), 0);
        if (c.what == InTheWay::TheyListenOnOurSocket) {
            ASSERT_EQ(::lchown(QFile::encodeName(moved).constData(), ::getuid(), ::getgid()), 0);
        }
        break;
    }
    }
    ASSERT_FALSE(HasFatalFailure());
    if (listener) {
        ASSERT_TRUE(listener->listening());
    }

    const QString file = QDir(startDir.path()).filePath(QStringLiteral("secret-name.bin"));
    auto process = startProgram(startDir.path(), {file},
                                {{QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir}, {QStringLiteral("TMPDIR"), temp()}});
    if (c.warning.isEmpty()) {
        // It listens in a folder of its own instead.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(ownFallback()).filePath(name())), 20000);
    } else {
        QByteArray err;
        EXPECT_TRUE(waitForError(*process, c.warning, err)) << err.toStdString();
    }
    // It opened its window rather than ending.
    EXPECT_EQ(process->state(), QProcess::Running) << process->readAllStandardError().toStdString();
    stopProgram(*process);
    if (listener) {
        const ForeignListener::Seen seen = listener->stop();
        EXPECT_EQ(seen.connections, c.connections);
        EXPECT_EQ(seen.received, QByteArray());
    }
}

INSTANTIATE_TEST_SUITE_P(
    InTheWay, AnotherUsersHandOver,
    ::testing::Values(
        InTheWayCase{"own_folder_name_taken", InTheWay::OwnFolderNameTaken,
                     "belongs to another user or is not a folder; this window takes no files from later starts", 0},
        InTheWayCase{"their_runtime_folder", InTheWay::TheirRuntimeFolder, {}, 0},
        InTheWayCase{"their_lock", InTheWay::TheirLock,
                     ".lock belongs to another user; this window takes no files from later starts", 0},
        InTheWayCase{"their_socket", InTheWay::TheirSocket,
                     " belongs to another user; this window takes no files from later starts", 0},
        InTheWayCase{"they_listen_on_our_socket", InTheWay::TheyListenOnOurSocket,
                     " runs as another user; this window takes no files from later starts", 1}),
    [](const ::testing::TestParamInfo<InTheWayCase>& info) { return std::string(info.param.name); });

// The options, through the real program: nothing reaches a window, the texts are UTF-8.
struct OptionCase {
    const char* name;
    QStringList arguments;
    int status;
    QByteArray out;  // exact, or a start when `outStart`
    bool outStart;
    QByteArray err;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptions, AnswerOnTheTerminal)
{
    const OptionCase& c = GetParam();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A locale that is not UTF-8 changes nothing: the terminal texts are UTF-8 always.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(programPath(), c.arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.status);
    const QByteArray out = process.readAllStandardOutput();
    if (c.outStart)
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    else
        EXPECT_EQ(out, c.out);
    EXPECT_EQ(process.readAllStandardError(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramOptions,
    ::testing::Values(
        OptionCase{"help", {"--help"}, 0,
                   QByteArray("Использование: tervask-uploader [ПАРАМЕТР]... [ФАЙЛ]...\n"), true, {}},
        OptionCase{"version", {"--version"}, 0, QByteArray("tervask-uploader " TERVASK_VERSION "\n"), false, {}},
        OptionCase{"unknown", {"--frobnicate", "file"}, 2, {}, false,
                   QByteArray("tervask-uploader: неизвестный параметр «--frobnicate»; список параметров: "
                              "tervask-uploader --help\n")}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

} // namespace
