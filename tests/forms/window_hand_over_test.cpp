// Files from outside the window: the program's own arguments, and a second start in the same
// folder that hands its files to the running window (the real program started as a second
// process) instead of opening a window of its own.
#include "forms/main_window_fixture.h"

#include "build_constants.h"
#include "core/start/command_line.h"
#include "forms/main/file_hand_over.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// The program beside the test binaries in the build tree (tests/forms/ -> app/).
QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../app/tervask-uploader"));
}

const QString kUser = QStringLiteral("hand-over-tester");

struct Finished {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class WindowHandOver : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(runtimeDir.isValid());
        ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    }

    QString serverName() const { return hand_over::serverName(startDir.path(), runtimeDir.path(), kUser); }

    std::unique_ptr<QProcess> startProgram(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        env.insert(QStringLiteral("USER"), kUser);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(startDir.path());
        process->start(programPath(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Runs the window's loop until the program ends (it must, within a generous bound).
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

    // This test's window listens as the first start does.
    void listenAsFirstStart()
    {
        handOver = std::make_unique<FileHandOver>(serverName());
        ASSERT_EQ(handOver->start({}), FileHandOver::Outcome::Listening);
        handOver->receiveInto(form1);
    }

    QStringList queuedPaths() const
    {
        QStringList paths;
        for (int i = 0; i < form1->Queue.count(); ++i)
            paths << form1->Queue.item(i).localPath;
        return paths;
    }

    // Holds the hand-over socket.
    QTemporaryDir runtimeDir{socketDirTemplate()};
    std::unique_ptr<FileHandOver> handOver;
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
}

TEST_F(WindowHandOver, FilesWaitWhileAModalDialogIsOpen)
{
    createWindows();
    listenAsFirstStart();
    const QString file = makeFile(QStringLiteral("late.bin"), 5);
    QDialog modal(form1);
    modal.setModal(true);
    modal.show();
    QTRY_VERIFY(QApplication::activeModalWidget() == &modal);

    auto process = startProgram({file});
    const Finished finished = waitForEnd(*process);
    // The second start ends well only once the window has answered that it holds the files.
    ASSERT_EQ(finished.status, 0) << finished.err.toStdString();
    // The window has them and looks at the dialog every 100 ms: a few of those go by, and the
    // files still wait.
    QTest::qWait(300);
    EXPECT_EQ(form1->Queue.count(), 0) << "queued while the dialog was open";

    modal.close();
    QTRY_COMPARE_WITH_TIMEOUT(form1->Queue.count(), 1, 5000);
    EXPECT_EQ(queuedPaths(), QStringList{file});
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
    handOver = std::make_unique<FileHandOver>(
        hand_over::serverName(filesDir.path(), runtimeDir.path(), kUser));
    ASSERT_EQ(handOver->start({}), FileHandOver::Outcome::Listening);
    handOver->receiveInto(form1);

    // Started in startDir: nobody listens for that folder, so this start listens itself.
    auto process = startProgram({});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(serverName()), 20000);
    EXPECT_EQ(process->state(), QProcess::Running);
    process->kill();
    process->waitForFinished(10000);
    EXPECT_EQ(form1->Queue.count(), 0);
}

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
