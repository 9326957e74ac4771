// The SFTP transport against real servers: uploads byte for byte, the statuses and the log lines
// they make, log-in by password, key file and agent, host keys, folders, unique names, resume.
// Cases that apply to every SFTP server run over sshd and proftpd's mod_sftp alike; key files
// and the agent over sshd only (the proftpd fixture takes passwords only).
#include "sftp/sftp_fixture.h"

#include "platform/text/cp1251.h"
#include "support/server_process.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- uploads ----------------------------------------------------------------------------------

struct UploadCase {
    const char* name;
    // GoogleTest finds this overload by the argument's type and prints the row's name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }
    const char* remoteName; // UTF-8
    qint64 size;
};

// Each row runs against each server: the parameter combines the two, and testCase() gives the row.
class SftpUpload : public SftpServerTable<UploadCase> {};

TEST_P(SftpUpload, ArrivesByteForByteWithTheFtpStatusesAndProgress)
{
    const UploadCase& c = testCase();
    const QString local = makeFile(QStringLiteral("local.bin"), c.size);
    const QString remote = QString::fromUtf8(c.remoteName);
    connectToUpload();
    // Drops the statuses of the log-in and the folder change, so that the checks below see those
    // of the store alone.
    observer.clear();
    // Offset 0 without a stamp asks for a plain store of the whole file.
    transport.store(local, remote, 0, std::nullopt);

    // The name travels in UTF-8: the server's file has exactly those bytes as its name.
    EXPECT_EQ(uploaded(remote), readWholeFile(local));
    EXPECT_EQ(QFileInfo(onServer(remote)).fileName().toUtf8(), QByteArray(c.remoteName));
    EXPECT_EQ(observer.texts(), (QStringList{QStringLiteral("Starting FTP transfer"), QStringLiteral("Transfer complete")}));
    // The size is announced exactly once, for an empty file too.
    EXPECT_EQ(observer.begun, std::vector<qint64>{c.size});
    // Every 32 KiB handed over, and the end; never past the size, always forward.
    std::vector<qint64> expected;
    // The bound is strict so that a size that is a multiple of 32768 is not expected twice. For
    // 70000 bytes the list is 32768, 65536, 70000; for 1 byte it is just 1; for an empty file
    // there is no progress at all.
    for (qint64 p = 32768; p < c.size; p += 32768)
        expected.push_back(p);
    if (c.size > 0)
        expected.push_back(c.size);
    EXPECT_EQ(observer.progress, expected);
    EXPECT_EQ(transport.lastPosition(), c.size);
    EXPECT_EQ(transport.remoteSize(remote), c.size);
    EXPECT_FALSE(transport.lastStoreCutShort());
    EXPECT_FALSE(transport.lastResumeRefused());
}

// The sizes cover no data, less than one 32 KiB step, and many steps with a short last one: 3 MiB
// + 17 is 96 full steps and 17 bytes, hence 97 progress reports.
INSTANTIATE_TEST_SUITE_P(Sizes, SftpUpload,
                         ::testing::Combine(eachSftpServer(),
                                            ::testing::Values(UploadCase{"empty", "empty.bin", 0},
                                                              UploadCase{"oneByte", "one.bin", 1},
                                                              UploadCase{"fewMiB", "three.bin", 3 * 1024 * 1024 + 17},
                                                              UploadCase{"cyrillicName", "отчёт за год.txt", 70000})),
                         SftpTableName());

// The five statuses turn into five log lines in the same order; the address passes through as it
// is, the other four are translated.
TEST_P(SftpEachServer, ConnectsWithTheFtpStatusesAndDisconnects)
{
    transport.connectAndLogIn(login());
    EXPECT_TRUE(transport.connected());
    transport.disconnect();
    EXPECT_FALSE(transport.connected());
    const QString address = QStringLiteral("Connecting to %1.").arg(server->address());
    EXPECT_EQ(observer.texts(), (QStringList{address, QStringLiteral("Connected."), QStringLiteral("Connection established"),
                                              QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
    EXPECT_EQ(observer.logLines(), (QStringList{address, QStringLiteral("Соединение установлено."),
                                                 QStringLiteral("Ожидание команд."),
                                                 QStringLiteral("Идёт отключение от сервера..."),
                                                 QStringLiteral("Отключение завершено.")}));
    // The key is known to the fixture by default. Tests that want the question empty known_hosts
    // first.
    EXPECT_TRUE(observer.questions.empty());
}

// The contents must pass through untouched although the file name of the same store travels in
// UTF-8: any text conversion on the way would change the Cyrillic bytes.
TEST_F(SftpFixture, DescriptionFileKeepsItsWindows1251Bytes)
{
    const QByteArray described = cp1251::encode(QStringLiteral("Описание файла\r\nвторая строка"));
    const QString local = QDir(work.path()).filePath(QStringLiteral("description.txt"));
    writeWholeFile(local, described);
    connectToUpload();
    transport.store(local, QStringLiteral("файл.txt"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("файл.txt")), described);
}

// The old file has 100000 bytes and the new one 10, so a store that failed to truncate would leave
// 99990 old bytes behind the new ones.
TEST_P(SftpEachServer, StoreOverwritesAnExistingFileWhole)
{
    placeOnServer(QStringLiteral("same.bin"), QByteArray(100000, 'x'));
    const QString local = makeFile(QStringLiteral("short.bin"), 10);
    connectToUpload();
    transport.store(local, QStringLiteral("same.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("same.bin")), readWholeFile(local));
}

// --- unique names (an empty remote name) --------------------------------------------------------

TEST_P(SftpEachServer, EmptyRemoteNameCreatesTheLocalNameThenNumberedNames)
{
    const QString local = makeFile(QStringLiteral("photo.jpg"), 5000);
    connectToUpload();
    // The number goes before the extension and counts up from 1; the plain name is tried first.
    const QStringList expected{QStringLiteral("photo.jpg"), QStringLiteral("photo-1.jpg"), QStringLiteral("photo-2.jpg")};
    for (const QString& name : expected) {
        // The files of the earlier rounds stay on the server, so each round finds one more name
        // taken.
        transport.store(local, QString(), 0, std::nullopt);
        EXPECT_EQ(transport.lastStoredName(), name);
        EXPECT_EQ(uploaded(name), readWholeFile(local)) << name.toStdString();
    }
}

// Without an extension the number goes at the very end: "notes" becomes "notes-1". The file that
// already held the name must keep its contents.
TEST_P(SftpEachServer, EmptyRemoteNameNeverOverwritesAndNumbersNamesWithoutExtension)
{
    writeWholeFile(onServer(QStringLiteral("notes")), "keep me");
    const QString local = makeFile(QStringLiteral("notes"), 10);
    connectToUpload();
    transport.store(local, QString(), 0, std::nullopt);
    EXPECT_EQ(transport.lastStoredName(), QStringLiteral("notes-1"));
    EXPECT_EQ(uploaded(QStringLiteral("notes")), QByteArray("keep me"));
    EXPECT_EQ(uploaded(QStringLiteral("notes-1")), readWholeFile(local));
}

// --- log-in ------------------------------------------------------------------------------------

TEST_P(SftpEachServer, WrongPasswordIsNotLoggedInAndClosesTheConnection)
{
    try {
        transport.connectAndLogIn(login(QStringLiteral("wrong")));
        FAIL() << "logged in with a wrong password";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("Not logged in"))) << error.Message().toStdString();
        // A wrong password does not count as a refusal of the server, whereas a rejected host key
        // does. Callers can tell the two apart by this flag, not only by the text.
        EXPECT_FALSE(error.serverRefused());
        EXPECT_EQ(status_log::logLineFor(error.Message()), QStringLiteral("Неверное имя пользователя или пароль"));
    }
    EXPECT_FALSE(transport.connected());
    const QStringList texts = observer.texts();
    // The mid() below counts back two entries from the end, so there must be at least two.
    ASSERT_GE(texts.size(), 2);
    // The failed log-in closes the connection by itself, with the usual two statuses; the test
    // makes no call to disconnect().
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
    // The password is never shown.
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("wrong")));
}

// A row says which key the client offers and whether the password is right, then what should come
// of it. No row sets both key flags; if one did, the stranger's folder would win, being assigned
// last.
struct KeyCase {
    const char* name;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
    bool authorizedKey;  // the key folder holds the key sshd authorizes
    bool strangerKey;    // the key folder holds a key sshd does not know
    bool rightPassword;
    bool logsIn;
};

class SftpKeyLogIn : public SftpFixture, public ::testing::WithParamInterface<KeyCase> {};

// The upload after the log-in shows that the session is usable, whichever way it was opened.
TEST_P(SftpKeyLogIn, KeysFirstThenThePassword)
{
    const KeyCase& c = GetParam();
    if (c.authorizedKey)
        transport.keyFolder = sshd().clientKeyFolder();
    if (c.strangerKey)
        transport.keyFolder = sshd().strangerKeyFolder();
    // With a wrong password the log-in can succeed only through the key, which is how the
    // authorizedKeyWithoutPassword row proves that the key did the work.
    const ServerLogin l = login(c.rightPassword ? SshdServer::password() : QStringLiteral("wrong"));
    // Rows that must fail end here, since without a session there is nothing to upload over.
    if (!c.logsIn) {
        EXPECT_THROW(transport.connectAndLogIn(l), TransportError);
        EXPECT_FALSE(transport.connected());
        return;
    }
    connectToUpload(l);
    const QString local = makeFile(QStringLiteral("k.bin"), 1000);
    transport.store(local, QStringLiteral("k.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("k.bin")), readWholeFile(local));
}

// A key the server does not know must not end the log-in: the password still gets its turn, and
// decides whether the row succeeds.
INSTANTIATE_TEST_SUITE_P(Table, SftpKeyLogIn,
                         ::testing::Values(KeyCase{"authorizedKeyWithoutPassword", true, false, false, true},
                                           KeyCase{"strangerKeyThenPassword", false, true, true, true},
                                           KeyCase{"strangerKeyWrongPassword", false, true, false, false},
                                           KeyCase{"noKeyPassword", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpFixture, KeyOfTheAgentLogsIn)
{
    QTemporaryDir socketDir(socketDirTemplate());
    ASSERT_TRUE(socketDir.isValid());
    const QString socket = QDir(socketDir.path()).filePath(QStringLiteral("agent.sock"));
    const QString log = QDir(work.path()).filePath(QStringLiteral("agent.log"));
    // The agent prints where it listens ("SSH_AUTH_SOCK=<socket>; export SSH_AUTH_SOCK;") once it
    // listens there.
    std::optional<QByteArray> firstLine;
    // -D keeps the agent in the foreground, so the returned pid is the agent itself and can be
    // stopped later. Waiting for its first line replaces a guess at how long it takes to start.
    const pid_t agent = server_process::spawnAndReadFirstLine({"/usr/bin/ssh-agent", "-D", "-s", "-a", socket.toStdString()},
                                                              log, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                                              &firstLine);
    // Stops the agent on every way out of the test, also when an ASSERT returns early. It is
    // declared after socketDir and so destroyed before it: the agent ends while its socket folder
    // still exists.
    struct Stop {
        pid_t pid;
        ~Stop() { server_process::stop(pid, std::chrono::seconds(2)); }
    } stop{agent};
    ASSERT_TRUE(firstLine) << "ssh-agent said nothing within 10 s: " << readWholeFile(log).toStdString();
    // The closing semicolon makes the comparison cover the whole path and not just its beginning.
    ASSERT_TRUE(firstLine->startsWith("SSH_AUTH_SOCK=" + QFile::encodeName(socket) + ";"))
        << firstLine->toStdString() << readWholeFile(log).toStdString();
    // The transport runs inside this process, so the variable has to be set here and not only for
    // ssh-add.
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
    QProcess add;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // ssh-add is a process of its own and is handed the socket explicitly in its environment.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    add.setProcessEnvironment(environment);
    add.start(QStringLiteral("/usr/bin/ssh-add"), {QDir(sshd().clientKeyFolder()).filePath(QStringLiteral("id_ed25519"))});
    // The exit code means something only after the process has ended, hence the wait before it.
    ASSERT_TRUE(add.waitForFinished(10000));
    ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();

    // No key file and a wrong password: only the agent's key can log in.
    connectToUpload(login(QStringLiteral("wrong")));
    const QString local = makeFile(QStringLiteral("a.bin"), 1000);
    transport.store(local, QStringLiteral("a.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("a.bin")), readWholeFile(local));
    // The variable belongs to the whole process; left set, it would point later tests at an agent
    // that is gone.
    qunsetenv("SSH_AUTH_SOCK");
}

// --- host keys ---------------------------------------------------------------------------------

TEST_P(SftpEachServer, UnknownHostKeyAsksAndRefusalRejectsBeforeTheLogIn)
{
    // Leaves known_hosts without any entry, so the key is unknown and the question has to come.
    setKnownHosts({});
    observer.answer = TrustAnswer::Refuse;
    try {
        transport.connectAndLogIn(login());
        FAIL() << "connected to an unknown server that was refused";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.Message(), hostKeyRejection(QStringLiteral("it is not known for this server"), server->fingerprint()));
        // This flag marks the failure as a refusal and not as a broken link.
        EXPECT_TRUE(error.serverRefused());
    }
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(observer.questions.size(), 1u);
    const UnknownServer& asked = observer.questions.front();
    // The question must carry all the user needs to decide: which server, which fingerprint, what
    // type of key, and why it is being asked.
    EXPECT_EQ(asked.key, UnknownServer::Key::SshHostKey);
    EXPECT_EQ(asked.server, server->hostAndPort());
    EXPECT_EQ(asked.fingerprint, server->fingerprint());
    EXPECT_EQ(asked.reason, QStringLiteral("it is not known for this server"));
    EXPECT_EQ(asked.keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_FALSE(transport.connected());
    // Nothing was sent for the account: the server saw no authentication attempt.
    EXPECT_FALSE(server->sawLogInAttempt()) << server->output().toStdString();
}

struct TrustCase {
    const char* name;
    friend void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }
    TrustAnswer answer;
};

// Both answers must behave alike inside the transport. Remembering a key is left to the caller:
// the transport only passes the question on and goes ahead.
class SftpTrustedForNow : public SftpServerTable<TrustCase> {};

TEST_P(SftpTrustedForNow, UnknownHostKeyTrustedGoesOnAndUploads)
{
    setKnownHosts({});
    observer.answer = testCase().answer;
    connectToUpload();
    EXPECT_EQ(observer.questions.size(), 1u);
    const QString local = makeFile(QStringLiteral("t.bin"), 4000);
    transport.store(local, QStringLiteral("t.bin"), 0, std::nullopt);
    EXPECT_EQ(uploaded(QStringLiteral("t.bin")), readWholeFile(local));
    // known_hosts is never written.
    EXPECT_EQ(readWholeFile(knownHostsPath()), QByteArray("\n"));
}

INSTANTIATE_TEST_SUITE_P(Answers, SftpTrustedForNow,
                         ::testing::Combine(eachSftpServer(), ::testing::Values(TrustCase{"thisRun", TrustAnswer::ThisRun},
                                                                                TrustCase{"remember", TrustAnswer::Remember})),
                         SftpTableName());

// Where a key is listed for the server under test: not at all, with the key it really has, or with
// a different one.
enum class Listed { Nowhere, Right, Other };

struct HostKeyCase {
    const char* name;
    friend void PrintTo(const HostKeyCase& c, std::ostream* os) { *os << c.name; }
    Listed knownHosts;
    bool hashed;        // the known_hosts entry is hashed (ssh-keygen -H)
    Listed trusted;     // login.trustedServers
    bool accepted;      // connects without a question
};

class SftpHostKey : public SftpServerTable<HostKeyCase> {};

// Once anything is listed for the server, the outcome is settled without the user: a match
// connects, a difference is rejected.
TEST_P(SftpHostKey, KnownKeysGoOnAndOtherKeysAreRejectedWithoutAQuestion)
{
    const HostKeyCase& c = testCase();
    QStringList lines;
    if (c.knownHosts == Listed::Right)
        lines << server->knownHostsLine();
    if (c.knownHosts == Listed::Other)
        lines << server->otherKeyKnownHostsLine();
    // Another server's entry never counts.
    lines << QStringLiteral("[127.0.0.1]:1 ") + server->otherKeyKnownHostsLine().section(QLatin1Char(' '), 1);
    // The extra line above names another port with a different key. If entries were matched by key
    // or by address alone, it would disturb the rows that must connect.
    setKnownHosts(lines);
    // ssh-keygen -H rewrites the file in place with hashed host names, so it has to run after the
    // file is written. The transport can then find the entry only by hashing the name it looks
    // for.
    if (c.hashed)
        runTool(QLatin1String(SshdServer::kSshKeygen), {QStringLiteral("-H"), QStringLiteral("-f"), knownHostsPath()});
    ServerLogin l = login();
    // The setting is keyed by host and port, and its value is the fingerprint, not the key.
    if (c.trusted == Listed::Right)
        l.trustedServers.insert(server->hostAndPort(), server->fingerprint());
    if (c.trusted == Listed::Other)
        l.trustedServers.insert(server->hostAndPort(), QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // An answer that would let the connection through: should a question be asked by mistake, the
    // rejected rows would connect and fail, and the empty list of questions would fail in every
    // row.
    observer.answer = TrustAnswer::ThisRun;
    if (c.accepted) {
        EXPECT_NO_THROW(transport.connectAndLogIn(l));
        EXPECT_TRUE(transport.connected());
    } else {
        try {
            transport.connectAndLogIn(l);
            FAIL() << "connected although the key differs";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.Message(), hostKeyRejection(QStringLiteral("it differs from the key known for this server"),
                                                 server->fingerprint()));
            EXPECT_TRUE(error.serverRefused());
        }
        EXPECT_FALSE(transport.connected());
    }
    EXPECT_TRUE(observer.questions.empty());
}

// known_hosts decides first, and the setting counts only where known_hosts lists nothing for the
// server. So Right in known_hosts with Other in the setting connects, while Other in known_hosts
// with Right in the setting is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, SftpHostKey,
    ::testing::Combine(
        eachSftpServer(),
        ::testing::Values(HostKeyCase{"knownHosts", Listed::Right, false, Listed::Nowhere, true},
                          HostKeyCase{"hashedKnownHosts", Listed::Right, true, Listed::Nowhere, true},
                          HostKeyCase{"trustedSetting", Listed::Nowhere, false, Listed::Right, true},
                          HostKeyCase{"knownHostsMatchOutweighsOtherSetting", Listed::Right, false, Listed::Other, true},
                          HostKeyCase{"changedKnownHostsOutweighsSettingMatch", Listed::Other, false, Listed::Right, false},
                          HostKeyCase{"changedKnownHosts", Listed::Other, false, Listed::Nowhere, false},
                          HostKeyCase{"changedHashedKnownHosts", Listed::Other, true, Listed::Nowhere, false},
                          HostKeyCase{"otherTrustedFingerprint", Listed::Nowhere, false, Listed::Other, false})),
    SftpTableName());

// --- folders and sizes -------------------------------------------------------------------------

struct FolderCase {
    const char* name;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
    // "<root>" stands for the server's root folder, which is known only at run time and is filled
    // in by the test.
    const char* folder;
    // %1 takes the folder as it was asked for, so the user sees the path in the form it was typed.
    const char* message; // empty: the change works
    const char* landsIn; // where a store lands afterwards, below the login folder
    // "missing": proftpd's mod_sftp answers REALPATH of a missing path with end-of-file, sshd
    // with no-such-file; both must read as a missing folder.
};

class SftpFolder : public SftpServerTable<FolderCase> {};

TEST_P(SftpFolder, ChangesIntoFoldersBelowTheLogInFolder)
{
    const FolderCase& c = testCase();
    // The folder is made by the user running the test and then given to the owner of the upload
    // folder. Otherwise, in a run as root, the log-in account could not write into it and the
    // deeper rows would fail.
    QDir(server->uploadDir()).mkdir(QStringLiteral("deeper"));
    ::chown(QFile::encodeName(QDir(server->uploadDir()).filePath(QStringLiteral("deeper"))).constData(),
            QFileInfo(server->uploadDir()).ownerId(), QFileInfo(server->uploadDir()).groupId());
    writeWholeFile(onServer(QStringLiteral("plain.txt")), "text");
    transport.connectAndLogIn(login());
    const QString folder = QString::fromUtf8(c.folder).replace(QStringLiteral("<root>"), server->rootDir());
    // Looks at the first character: an empty message means that the change has to work.
    if (*c.message) {
        try {
            transport.changeFolder(folder);
            FAIL() << "changed into " << c.folder;
        } catch (const TransportError& error) {
            EXPECT_EQ(error.Message().toStdString(), QString::fromUtf8(c.message).arg(folder).toStdString());
        }
        // The connection stays usable.
        EXPECT_TRUE(transport.connected());
        // After a failed change the test moves to the upload folder on the same connection. That
        // is why the failing rows have "upload" as the place where the store lands.
        transport.changeFolder(SshdServer::uploadFolder());
    } else {
        transport.changeFolder(folder);
    }
    const QString local = makeFile(QStringLiteral("f.bin"), 100);
    transport.store(local, QStringLiteral("f.bin"), 0, std::nullopt);
    // The file is looked up on disk below the server's root, which shows where the server really
    // put it and not where the transport believes it is.
    const QString target = QDir(server->rootDir()).filePath(QString::fromUtf8(c.landsIn));
    EXPECT_EQ(readWholeFile(QDir(target).filePath(QStringLiteral("f.bin"))), readWholeFile(local));
}

// The path may be relative to the login folder or absolute, may end in a slash and may contain
// "..". A missing folder and a plain file in its place fail with different reasons.
INSTANTIATE_TEST_SUITE_P(
    Table, SftpFolder,
    ::testing::Combine(
        eachSftpServer(),
        ::testing::Values(
            FolderCase{"relative", "upload", "", "upload"}, FolderCase{"absolute", "<root>/upload", "", "upload"},
            FolderCase{"trailingSlash", "upload/", "", "upload"},
            FolderCase{"deeperFolder", "upload/deeper", "", "upload/deeper"},
            FolderCase{"upAndDown", "upload/deeper/../deeper", "", "upload/deeper"},
            FolderCase{"missing", "nowhere", "Cannot change into the folder \"%1\": No such file or folder.", "upload"},
            FolderCase{"aFile", "upload/plain.txt", "Cannot change into the folder \"%1\": Not a folder.", "upload"})),
    SftpTableName());

TEST_P(SftpEachServer, StoreIntoAFolderWithoutWritePermissionIsNotPermitted)
{
    transport.connectAndLogIn(login());
    // An empty folder name stays in the login folder, which the account cannot write to.
    transport.changeFolder(QString());
    const QString local = makeFile(QStringLiteral("p.bin"), 100);
    try {
        transport.store(local, QStringLiteral("p.bin"), 0, std::nullopt);
        FAIL() << "stored into the root-owned login folder";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Operation not permitted."));
        EXPECT_EQ(status_log::logLineFor(error.Message()), QStringLiteral("Недостаточно прав для совершения действия"));
    }
    // "Transfer complete" is reported even when the store fails, so this status is no sign of
    // success: the exception is.
    EXPECT_EQ(observer.texts().last(), QStringLiteral("Transfer complete"));
    // A refused store costs only that file; the session can go on with the next one.
    EXPECT_TRUE(transport.connected());
}

// -1 means that there is no size to report and is distinct from 0, which an existing empty file
// gives.
TEST_P(SftpEachServer, RemoteSizeOfAMissingFileIsUnknown)
{
    writeWholeFile(onServer(QStringLiteral("there.bin")), QByteArray(1234, 'a'));
    connectToUpload();
    EXPECT_EQ(transport.remoteSize(QStringLiteral("there.bin")), 1234);
    EXPECT_EQ(transport.remoteSize(QStringLiteral("missing.bin")), -1);
}

// --- resume ------------------------------------------------------------------------------------

struct ResumeCase {
    const char* name;
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
    // A stamp that no longer matches means that the head on the server may come from other
    // contents; appending to it would mix two versions of the file.
    bool changedStamp;    // the stamp of the broken store no longer matches the file
    bool remoteMissing;   // nothing of the file is on the server
    const char* extraStatus; // reported after "Resuming transfer at N bytes"; empty: none
    bool refused;
};

class SftpResume : public SftpServerTable<ResumeCase> {};

// Whether the resume is accepted or refused, the server must end up with the whole file. The
// difference shows in the statuses, the refusal flag and the position where progress starts.
TEST_P(SftpResume, GoesOnFromTheOffsetOrStoresTheWholeFile)
{
    const ResumeCase& c = testCase();
    constexpr qint64 kSize = 3 * 1024 * 1024 + 5;
    // Three bytes past a multiple of 32 KiB, so a resume that rounded the offset to a full step
    // would damage the file.
    constexpr qint64 kOffset = 1024 * 1024 + 3;
    const QString local = makeFile(QStringLiteral("r.bin"), kSize);
    const QByteArray whole = readWholeFile(local);
    // In the changedFile row the copy also has 100 bytes of 'z' after the head. In the
    // remoteCopyGone row nothing is placed, and the resume finds no file to go on from.
    if (!c.remoteMissing) {
        // The server's copy of the broken store: the head, then bytes a whole store must replace.
        placeOnServer(QStringLiteral("r.bin"), c.refused ? whole.left(kOffset) + QByteArray(100, 'z') : whole.left(kOffset));
    }
    LocalFileStamp stamp = files::localFileStamp(local);
    // One second is enough to make the stamp differ; the file itself stays as it is.
    if (c.changedStamp)
        stamp.modifiedMs += 1000;
    connectToUpload();
    observer.clear();
    transport.store(local, QStringLiteral("r.bin"), kOffset, stamp);

    EXPECT_EQ(uploaded(QStringLiteral("r.bin")), whole);
    // The resume is announced before it is known whether it will work, so this status also appears
    // in the refused rows, followed by the reason.
    QStringList expected{QStringLiteral("Starting FTP transfer"), QStringLiteral("Resuming transfer at %1 bytes").arg(kOffset)};
    if (*c.extraStatus)
        expected << QString::fromUtf8(c.extraStatus);
    expected << QStringLiteral("Transfer complete");
    EXPECT_EQ(observer.texts(), expected);
    EXPECT_EQ(transport.lastResumeRefused(), c.refused);
    EXPECT_EQ(observer.begun, std::vector<qint64>{kSize});
    // Guards front() below. The first report is one 32 KiB step after the start: 1048579 + 32768 =
    // 1081347 when resumed, and plain 32768 when the whole file is stored.
    ASSERT_FALSE(observer.progress.empty());
    // A resumed store reports positions in the whole file from the offset on.
    EXPECT_EQ(observer.progress.front(), c.refused ? 32768 : kOffset + 32768);
    EXPECT_EQ(transport.lastPosition(), kSize);
}

// The two refusals have different causes and texts: one is found by comparing the local file with
// its stamp, the other by the state of the server's copy.
INSTANTIATE_TEST_SUITE_P(
    Table, SftpResume,
    ::testing::Combine(
        eachSftpServer(),
        ::testing::Values(ResumeCase{"unchangedFile", false, false, "", false},
                          ResumeCase{"changedFile", true, false,
                                     "The local file has changed since the broken store; storing the whole file.", true},
                          ResumeCase{"remoteCopyGone", false, true, "Resuming refused; storing the whole file.", true})),
    SftpTableName());

// 11 is the smallest offset past the end of a 10-byte file. It is turned down before the store
// starts, so not even "Starting FTP transfer" is reported.
TEST_F(SftpFixture, ResumeOffsetPastTheLocalFileFailsBeforeAnything)
{
    const QString local = makeFile(QStringLiteral("small.bin"), 10);
    connectToUpload();
    observer.clear();
    try {
        transport.store(local, QStringLiteral("small.bin"), 11, std::nullopt);
        FAIL() << "resumed past the end";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("No data to read."));
    }
    EXPECT_TRUE(observer.statuses.empty());
}

// A local file that cannot be opened raises EFOpenError and not TransportError, so a caller that
// catches only the latter would miss it. The connection is not affected.
TEST_F(SftpFixture, MissingLocalFileIsAnOpenErrorBeforeAnything)
{
    connectToUpload();
    observer.clear();
    EXPECT_THROW(transport.store(QDir(work.path()).filePath(QStringLiteral("absent")), QStringLiteral("x"), 0, std::nullopt),
                 EFOpenError);
    EXPECT_TRUE(observer.statuses.empty());
    EXPECT_TRUE(transport.connected());
}

// One instantiation serves all the SftpEachServer tests above, wherever they stand in the file.
// They have no table of rows, so the server alone gives them their name.
INSTANTIATE_TEST_SUITE_P(Servers, SftpEachServer, eachSftpServer(), sftpServerName);

// --- choosing the transport --------------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
    const char* server;
    bool sftp;
};

// Needs no server and no connection: the choice is made from the text of the address alone.
class TransportChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TransportChoice, OnlyTheSftpSchemeNamesAnSftpServer)
{
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(sftp::isSftpServer(QString::fromUtf8(c.server)), c.sftp);
}

// The scheme is compared without regard to case, and a port does not count: "host:22" has the
// usual SSH port but no scheme, so it is not an SFTP server.
INSTANTIATE_TEST_SUITE_P(Table, TransportChoice,
                         ::testing::Values(ChoiceCase{"sftp", "sftp://host", true},
                                           ChoiceCase{"sftpUpperCase", "SFTP://[::1]:2222", true},
                                           ChoiceCase{"ftp", "ftp://host", false},
                                           ChoiceCase{"ftpes", "ftpes://host", false},
                                           ChoiceCase{"bareHost", "host:22", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
