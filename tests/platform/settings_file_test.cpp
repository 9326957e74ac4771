// The settings file: defaults, the exact file a save writes, key order, the protected password
// and a save that fails part-way.
#include "build_constants.h"
#include "core/settings/settings_file.h"

#include "memory_key_store.h"
#include "platform/ini/ini_file.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"
#include "platform/transport/trust_key.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks SettingsFile against the real bytes of setup.ini in a temporary folder. The tests write
// or save the file, load it through both load calls and compare fields, lines or whole contents.
// The password passes through a PasswordProtector on the way in and out, so the tests swap the key
// store beneath it to play another user, a locked store or a write that fails midway. A save
// writes key by key in a fixed order, and several expectations rest on that order. This helper
// compares the fields of the settings dialog.
void expectSameSettings(const ConnectionSettings& actual, const ConnectionSettings& expected)
{
    EXPECT_EQ(actual.server, expected.server);
    EXPECT_EQ(actual.folder, expected.folder);
    EXPECT_EQ(actual.guest, expected.guest);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.password, expected.password);
    // The switches passive, utf8, fingerprint, verify and connections are not compared here;
    // ConnectionSwitches checks those.
    EXPECT_EQ(actual.checked, expected.checked);
}

class SettingsFileTest : public ::testing::Test {
protected:
    QString iniPath() const { return dir.filePath(QStringLiteral("setup.ini")); }
    QByteArray bytes() const { return readWholeFile(iniPath()); }
    // Returns the file's lines without their ends and checks on the way that each one ends in CR
    // LF. It uses EXPECT because ASSERT cannot stand in a function that returns a value.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> result = bytes().split('\n');
        // Splitting "a\r\nb\r\n" at the line feed leaves an empty last piece. Taking it off both
        // proves the final line end and keeps it out of the result.
        EXPECT_TRUE(result.takeLast().isEmpty()) << "the last line has no line end";
        for (QByteArray& line : result) {
            EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
            line.chop(1);
        }
        return result;
    }

    QTemporaryDir dir;
    // The order of these members matters: the key folder's path needs dir, and settings is built
    // from both dir and protector.
    PasswordProtector protector{std::make_unique<FileKeyStore>(dir.filePath(QStringLiteral("keys")))};
    SettingsFile settings{dir.path(), protector};
};

TEST_F(SettingsFileTest, DefaultsAreTheBuildsServerAndTheGuestAccount)
{
    const ConnectionSettings d = config::defaultConnectionSettings();
    EXPECT_EQ(d.server, QStringLiteral(TERVASK_DEFAULT_SERVER));
    // The comparison above would also hold for an empty build constant, so that is ruled out here.
    EXPECT_FALSE(d.server.isEmpty());
    EXPECT_EQ(d.folder, QStringLiteral("incoming"));
    EXPECT_TRUE(d.guest);
    EXPECT_EQ(d.name, QStringLiteral("Anonymous"));
    EXPECT_EQ(d.password, QStringLiteral("Guestpass"));
    EXPECT_FALSE(d.checked);
}

TEST_F(SettingsFileTest, PathIsStartDirectoryAndSetupIni)
{
    EXPECT_EQ(settings.path(), QDir::toNativeSeparators(iniPath()));
    EXPECT_EQ(config::settingsFilePath(QStringLiteral("/home/user/work")), QStringLiteral("/home/user/work/setup.ini"));
    // The root folder already ends in a slash, and the result must not begin with two.
    EXPECT_EQ(config::settingsFilePath(QStringLiteral("/")), QStringLiteral("/setup.ini"));
}

TEST_F(SettingsFileTest, NoFileLoadsDefaultsAndCreatesNothing)
{
    const auto main = settings.loadConnectionAndRepeat();
    EXPECT_FALSE(main.repeat);
    expectSameSettings(main.connection, config::defaultConnectionSettings());
    expectSameSettings(settings.loadConnection(), config::defaultConnectionSettings());
    EXPECT_FALSE(QFile::exists(iniPath()));
    // Loading must not make a key either, so the key folder stays absent until something is saved.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("keys"))));
}

TEST_F(SettingsFileTest, SaveOfDefaultsWritesExactlyEightLines)
{
    settings.save(false, config::defaultConnectionSettings());
    const QList<QByteArray> written = lines();
    ASSERT_EQ(written.size(), 8);
    EXPECT_EQ(written[0], "[main]");
    EXPECT_EQ(written[1], "repeat=0");
    EXPECT_EQ(written[2], QByteArray("server=") + TERVASK_DEFAULT_SERVER);
    EXPECT_EQ(written[3], "folder=incoming");
    EXPECT_EQ(written[4], "guest=1");
    EXPECT_EQ(written[5], "Name=Anonymous");
    // The rest of this line differs from save to save because of the fresh nonce, so just its
    // beginning can be compared.
    ASSERT_TRUE(written[6].startsWith("Parol=tvk1:")) << written[6].toStdString();
    EXPECT_EQ(written[7], "checked=0");

    // Even the default password is stored protected, and reads back.
    EXPECT_FALSE(bytes().contains("Guestpass"));
    // The 6 skips "Parol=", leaving the stored value with its marker.
    EXPECT_EQ(protector.reveal(QString::fromLatin1(written[6].mid(6))), QStringLiteral("Guestpass"));
}

TEST_F(SettingsFileTest, SavedSettingsLoadBack)
{
    const ConnectionSettings own{QString::fromUtf8("сервер.example"), QString::fromUtf8("входящие/2024"), false,
                                 QStringLiteral("ivan"), QString::fromUtf8("Пароль-Secret-42"), true};
    settings.save(true, own);

    // A new object over the same folder, so the values must come from the file and not from
    // anything the first one remembered. The protector is shared because the key must be the same.
    SettingsFile again(dir.path(), protector);
    const auto main = again.loadConnectionAndRepeat();
    EXPECT_TRUE(main.repeat);
    expectSameSettings(main.connection, own);
    expectSameSettings(again.loadConnection(), own);

    // The clear password is nowhere in the file, in either encoding.
    const QByteArray file = bytes();
    EXPECT_FALSE(file.contains(QString::fromUtf8("Пароль-Secret-42").toUtf8()));
    EXPECT_FALSE(file.contains("\xCF\xE0\xF0\xEE\xEB\xFC-Secret-42"));
    // The Latin tail has the same bytes in both encodings, so this also catches a password that
    // was written in part.
    EXPECT_FALSE(file.contains("Secret-42"));
    // Windows-1251 on disk.
    EXPECT_TRUE(file.contains("folder=\xE2\xF5\xEE\xE4\xFF\xF9\xE8\xE5/2024\r\n"));
}

TEST_F(SettingsFileTest, FileWithOnlyRepeatLoadsTheOtherDefaults)
{
    settings.saveRepeat(true);
    // saveRepeat on a missing file creates it with this one key and does not fill in the others.
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nrepeat=1\r\n"));
    const auto main = settings.loadConnectionAndRepeat();
    EXPECT_TRUE(main.repeat);
    expectSameSettings(main.connection, config::defaultConnectionSettings());
}

TEST_F(SettingsFileTest, CloseSaveChangesOnlyRepeat)
{
    settings.save(true, config::defaultConnectionSettings());
    QByteArray expected = bytes();
    // The expected file is the old one with a single digit changed. The password line must match
    // byte for byte too, so saveRepeat may not protect the password anew, which would give another
    // text.
    expected.replace("repeat=1", "repeat=0");
    settings.saveRepeat(false);
    EXPECT_EQ(bytes(), expected);
}

TEST_F(SettingsFileTest, HandEditedFileReadsByTheProfileRules)
{
    // Packs the lenient rules into one file: a comment line, bare line feeds, section and key
    // names in other cases, a quoted value followed by a blank, and numbers that are not 0 or 1.
    writeWholeFile(iniPath(), "; written by hand\n[Main]\nREPEAT=0x10\nServer = \"ftp.example.org\" \n"
                              "NAME=Petrov\nparol=plain-old\nGuest=yes\nchecked=-1\n");
    const auto main = settings.loadConnectionAndRepeat();
    // 0x10 is read as hexadecimal 16, and any number other than 0 means on.
    EXPECT_TRUE(main.repeat);
    EXPECT_EQ(main.connection.server, QStringLiteral("ftp.example.org"));
    // The file has no folder key, so this one field falls back to its default while its neighbours
    // come from the file.
    EXPECT_EQ(main.connection.folder, QStringLiteral("incoming"));
    EXPECT_TRUE(main.connection.guest); // "yes" is no number: the default, on
    EXPECT_EQ(main.connection.name, QStringLiteral("Petrov"));
    EXPECT_EQ(main.connection.password, QStringLiteral("plain-old"));
    // -1 is not 0, so it counts as on, like 16 above.
    EXPECT_TRUE(main.connection.checked);
}

TEST_F(SettingsFileTest, PlainPasswordLoadsUnchangedAndIsProtectedByTheNextSave)
{
    writeWholeFile(iniPath(), "[main]\r\nguest=0\r\nName=ivan\r\nParol=Old-Plain-Word\r\n");
    ConnectionSettings loaded = settings.loadConnection();
    EXPECT_EQ(loaded.password, QStringLiteral("Old-Plain-Word"));
    EXPECT_FALSE(loaded.guest);

    settings.save(false, loaded);
    EXPECT_FALSE(bytes().contains("Old-Plain-Word"));
    // The line is replaced where it stood, between CR LF and the next key, and now carries the
    // marker.
    EXPECT_TRUE(bytes().contains("\r\nParol=tvk1:"));
    EXPECT_EQ(settings.loadConnection().password, QStringLiteral("Old-Plain-Word"));
}

TEST_F(SettingsFileTest, PasswordThatCannotBeTurnedBackLoadsEmpty)
{
    ConnectionSettings own = config::defaultConnectionSettings();
    own.password = QStringLiteral("Secret-Word-42");
    settings.save(false, own);

    // The same file read by another user: a different key store.
    PasswordProtector otherUser(std::make_unique<FileKeyStore>(dir.filePath(QStringLiteral("other-keys"))));
    const ConnectionSettings seen = SettingsFile(dir.path(), otherUser).loadConnection();
    EXPECT_EQ(seen.password, QString());
    // A password that cannot be opened costs that one field; the rest of the settings still load.
    EXPECT_EQ(seen.server, own.server);
    EXPECT_EQ(seen.name, own.name);
}

TEST_F(SettingsFileTest, SaveKeepsForeignSectionsAndKeys)
{
    // Both sections have a server key, so a save that searched the file without regard to sections
    // would change the wrong one.
    writeWholeFile(iniPath(), "[other]\r\nserver=foreign\r\n[main]\r\ncustom=kept\r\nserver=old\r\n");
    settings.save(false, config::defaultConnectionSettings());
    const QList<QByteArray> written = lines();
    // Three foreign lines, namely "[other]", its server and "custom", plus the eight lines that a
    // save of the defaults writes: 3 + 8 = 11.
    ASSERT_EQ(written.size(), 11);
    EXPECT_EQ(written[0], "[other]");
    EXPECT_EQ(written[1], "server=foreign");
    EXPECT_EQ(written[2], "[main]");
    EXPECT_EQ(written[3], "custom=kept");
    // A key that exists is replaced in its place, and missing ones go to the end of the section in
    // save order. That is why server comes before repeat here, unlike in a new file.
    EXPECT_EQ(written[4], QByteArray("server=") + TERVASK_DEFAULT_SERVER);
    EXPECT_EQ(written[5], "repeat=0");
    EXPECT_EQ(written[6], "folder=incoming");
    EXPECT_EQ(written[10], "checked=0");
}

// Section "trust": servers are added and replaced one key each, IPv6 ones included, and a save
// of the settings dialog's fields leaves the section as it is.
TEST_F(SettingsFileTest, TrustedServersAreRememberedBesideTheSettingsAndKeptBySaves)
{
    config::rememberTrustedServer(iniPath(), QStringLiteral("files.example.org:21"), QStringLiteral("AB:CD"));
    config::rememberTrustedServer(iniPath(), QStringLiteral("[::1]:22"), QStringLiteral("SHA256:old"));
    // The same server again with another value: the entry must be replaced, not doubled. This key
    // begins with a bracket and contains colons, so its line must not be mistaken for a section
    // header.
    config::rememberTrustedServer(iniPath(), QStringLiteral("[::1]:22"), QStringLiteral("SHA256:new"));
    settings.save(true, config::defaultConnectionSettings());

    const QMap<QString, QString> expected = {{QStringLiteral("files.example.org:21"), QStringLiteral("AB:CD")},
                                             {QStringLiteral("[::1]:22"), QStringLiteral("SHA256:new")}};
    EXPECT_EQ(config::trustedServers(iniPath()), expected);
    EXPECT_EQ(settings.loadConnection().server, config::defaultConnectionSettings().server);
    // A missing file means no trusted servers, not an error.
    EXPECT_TRUE(config::trustedServers(dir.filePath(QStringLiteral("missing.ini"))).isEmpty());
}

// One entry per server: whatever spelling the file gives a server, it is found under the name
// the connection looks it up by, and remembering it again leaves one entry under that name.
TEST_F(SettingsFileTest, TrustedServersHaveOneEntryPerServer)
{
    // "[0::1]:21" and "[::1]:21" are one address in two spellings, and the first line wins, so the
    // value is "AB:CD" and not "later". Case and a trailing dot do not matter for host names. "no
    // port" names no server and port and is left out of the map.
    writeWholeFile(iniPath(), "[trust]\r\nHost:22=SHA256:host\r\n[0::1]:21=AB:CD\r\nFiles.Example.ORG.:990=EF\r\n"
                              "[::1]:21=later\r\nno port=x\r\n[main]\r\nserver=x\r\n");
    const QMap<QString, QString> expected = {{QStringLiteral("host:22"), QStringLiteral("SHA256:host")},
                                             {QStringLiteral("[::1]:21"), QStringLiteral("AB:CD")},
                                             {QStringLiteral("files.example.org:990"), QStringLiteral("EF")}};
    const QMap<QString, QString> trusted = config::trustedServers(iniPath());
    EXPECT_EQ(trusted, expected);
    // Looks the entries up by the key that trustKey builds, so the names in the map and that
    // function must keep agreeing on the spelling.
    EXPECT_EQ(trusted.value(transport::trustKey(QStringLiteral("host"), 22)), QStringLiteral("SHA256:host"));
    EXPECT_EQ(trusted.value(transport::trustKey(QStringLiteral("::1"), 21)), QStringLiteral("AB:CD"));

    // The file holds this server twice. The line already spelled "[::1]:21" takes the new value in
    // its place, and the "[0::1]:21" line goes.
    config::rememberTrustedServer(iniPath(), transport::trustKey(QStringLiteral("::1"), 21), QStringLiteral("new"));
    // No line has the exact name "host:22", so the old "Host:22" line is removed and the new one
    // goes to the end of the section.
    config::rememberTrustedServer(iniPath(), QStringLiteral("HOST.:22"), QStringLiteral("SHA256:new"));
    config::rememberTrustedServer(iniPath(), QString::fromUtf8("Пример.рф:21"), QStringLiteral("12:34"));
    // Lines of servers that were not remembered again keep their old spelling, and the unusable
    // "no port" line stays too: reading skips it, but writing does not tidy it away.
    EXPECT_EQ(bytes(), QByteArray("[trust]\r\nFiles.Example.ORG.:990=EF\r\n[::1]:21=new\r\nno port=x\r\n"
                                  "host:22=SHA256:new\r\nxn--e1afmkfd.xn--p1ai:21=12:34\r\n[main]\r\nserver=x\r\n"))
        << bytes().toStdString();
}

// A key store that, when the save asks it for the key (just before "Parol" is written), does
// something to the settings file.
class SabotagingKeyStore : public MemoryKeyStore {
public:
    // Runs before the key is handed out, on every request while it is set.
    std::function<void()> onKeyRequest;
    SecretKey currentKey() override
    {
        // Calling an empty std::function throws, so a store without an action goes straight to the
        // base class.
        if (onKeyRequest)
            onKeyRequest();
        // The base class still counts the request and supplies a key, so the save fails at writing
        // the file and not for want of a key.
        return MemoryKeyStore::currentKey();
    }
};

TEST_F(SettingsFileTest, FailingWriteStopsTheSaveAtThatKey)
{
    auto store = std::make_unique<SabotagingKeyStore>();
    const QString moved = dir.filePath(QStringLiteral("setup.ini.before-failure"));
    store->onKeyRequest = [this, moved]() {
        // Keep what was written so far, then put a folder where the file was: no write can succeed.
        ASSERT_TRUE(QFile::rename(iniPath(), moved));
        // The rename must come first, since a folder cannot be made under a name that is still
        // taken. With the folder there, opening the path for writing fails even for root.
        ASSERT_TRUE(QDir().mkdir(iniPath()));
    };
    PasswordProtector sabotaged(std::move(store));
    SettingsFile file(dir.path(), sabotaged);
    ConnectionSettings own = config::defaultConnectionSettings();
    own.password = QStringLiteral("Secret-Word-42");

    try {
        file.save(true, own);
        FAIL() << "the save reported success";
    } catch (const EIniFileException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(iniPath()));
    }
    const QByteArray before = readWholeFile(moved);
    // Everything up to Name was on disk before the key was asked for. Parol and checked are
    // absent, so a failed save leaves the earlier keys changed: it is not all or nothing.
    EXPECT_EQ(before, QByteArray("[main]\r\nrepeat=1\r\nserver=") + TERVASK_DEFAULT_SERVER
                          + "\r\nfolder=incoming\r\nguest=1\r\nName=Anonymous\r\n");
    // The failed save must not leave a file of its own in the folder either.
    EXPECT_TRUE(QDir(iniPath()).isEmpty());
}

TEST_F(SettingsFileTest, KeyStoreFailureStopsTheSaveBeforeThePassword)
{
    auto store = std::make_unique<MemoryKeyStore>();
    store->reachable = false;
    PasswordProtector noKey(std::move(store));
    SettingsFile file(dir.path(), noKey);
    ConnectionSettings own = config::defaultConnectionSettings();
    own.password = QStringLiteral("Secret-Word-42");

    // The unreachable store throws ESecretStoreUnavailable, which must get through save as an
    // ESecretStoreError. This protector has no second store to turn to.
    EXPECT_THROW(file.save(false, own), ESecretStoreError);
    // The same stopping point as with a failing write: the keys before Parol are saved, and
    // neither the password nor checked is written in any form.
    EXPECT_EQ(bytes(), QByteArray("[main]\r\nrepeat=0\r\nserver=") + TERVASK_DEFAULT_SERVER
                           + "\r\nfolder=incoming\r\nguest=1\r\nName=Anonymous\r\n");
}

} // namespace

namespace {

// The connection switches that only the file sets: read by both loads with the rules of the
// other keys, and never written by a save, so a save keeps what the file holds.
struct SwitchCase {
    const char* name;
    QByteArray lines;   // after "[main]\r\n"
    bool passive;
    bool utf8;
    QString fingerprint;
    // This value and the next are what the file's defaults give, so a case that does not mention
    // them expects verification on and one connection.
    bool verify = true;
    int connections = 1;
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

// Takes over the file, protector and settings of SettingsFileTest and adds just the table's
// parameter.
class ConnectionSwitches : public SettingsFileTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ConnectionSwitches, LoadWithTheKeysRulesAndSurviveASave)
{
    const SwitchCase& c = GetParam();
    // Kept whole, because the save below must leave exactly these bytes at the top of the file.
    const QByteArray original = "[main]\r\n" + c.lines;
    writeWholeFile(iniPath(), original);

    // The two load calls must agree on every switch, so each case goes through both.
    for (const ConnectionSettings& loaded : {settings.loadConnectionAndRepeat().connection, settings.loadConnection()}) {
        EXPECT_EQ(loaded.passive, c.passive);
        EXPECT_EQ(loaded.utf8, c.utf8);
        EXPECT_EQ(loaded.fingerprint, c.fingerprint);
        EXPECT_EQ(loaded.verify, c.verify);
        EXPECT_EQ(loaded.connections, c.connections);
    }

    settings.save(true, settings.loadConnection());
    // The switch lines stay as typed, even a value that loading corrects: "connections=-3" loads
    // as 1, yet the file still says -3. The keys that the save adds come after them.
    EXPECT_TRUE(bytes().startsWith(original)) << bytes().toStdString();
    EXPECT_EQ(settings.loadConnection().passive, c.passive);
    EXPECT_EQ(settings.loadConnection().fingerprint, c.fingerprint);
    EXPECT_EQ(settings.loadConnection().verify, c.verify);
    EXPECT_EQ(settings.loadConnection().connections, c.connections);
}

// Words such as "yes" or "four" are no numbers and give the default, whereas numbers are brought
// into range: -3 and 0 become 1. For "$20" the expected 8 shows that it is read as a number above
// the limit; a word would have given 1. Blanks and one pair of quotes around a fingerprint are
// dropped, while its letters keep their case.
INSTANTIATE_TEST_SUITE_P(
    Files, ConnectionSwitches,
    ::testing::Values(
        SwitchCase{"Missing", "", false, false, QString()},
        SwitchCase{"On", "passive=1\r\nutf8=1\r\nfingerprint=AB:cd:01\r\nverify=0\r\n", true, true,
                   QStringLiteral("AB:cd:01"), false},
        SwitchCase{"NumbersAndBlanks", "passive=0x10\r\nutf8=0\r\nfingerprint=  'abcd'  \r\nverify= 0 \r\n", true,
                   false, QStringLiteral("abcd"), false},
        SwitchCase{"WordsAreNoNumbers", "passive=yes\r\nutf8=true\r\nverify=off\r\nconnections=four\r\n", false, false,
                   QString(), true, 1},
        // Several connections: 1 to 8, a number outside kept to the nearest end.
        SwitchCase{"Connections", "connections=4\r\n", false, false, QString(), true, 4},
        SwitchCase{"ConnectionsAtMost8", "connections=$20\r\n", false, false, QString(), true, 8},
        SwitchCase{"ConnectionsAtLeast1", "connections=-3\r\n", false, false, QString(), true, 1},
        SwitchCase{"ConnectionsZero", "connections=0\r\n", false, false, QString(), true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A password saved while the key store answered, then read while it does not: locked (its
// unlock prompt waits), too slow (past its deadline), or not there at all.
struct UnopenedCase {
    const char* name;
    bool reachable;       // false: the store is not there at all
    // Empty when the store is not there at all, because such a store reports no problem of its
    // own.
    const char* failure;  // the store's own words while it is there but failing
    const char* reason;   // what the load reports
};

void PrintTo(const UnopenedCase& c, std::ostream* os) { *os << c.name; }

// Built on MemoryKeyStore, not on key files, so that a test can switch the store off after a save
// and on again with its key intact.
class UnopenedPassword : public ::testing::TestWithParam<UnopenedCase> {
protected:
    UnopenedPassword()
    {
        auto store = std::make_unique<MemoryKeyStore>();
        // Taken before the store is moved into the protector, which owns it from then on. The
        // pointer is good for as long as protector lives.
        keys = store.get();
        protector = std::make_unique<PasswordProtector>(std::move(store));
        settings = std::make_unique<SettingsFile>(dir.path(), *protector);
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("setup.ini")); }
    // Returns the stored password line with its trailing CR, or nothing if there is none.
    // Comparing two results shows whether a save touched the line.
    QByteArray passwordLine() const
    {
        for (const QByteArray& line : readWholeFile(iniPath()).split('\n')) {
            if (line.startsWith("Parol="))
                return line;
        }
        return {};
    }

    QTemporaryDir dir;
    MemoryKeyStore* keys;
    std::unique_ptr<PasswordProtector> protector;
    std::unique_ptr<SettingsFile> settings;
};

TEST_P(UnopenedPassword, LoadsEmptyWithItsReasonAndAnUnchangedSaveKeepsIt)
{
    const UnopenedCase& c = GetParam();
    ConnectionSettings own = config::defaultConnectionSettings();
    own.guest = false;
    own.name = QStringLiteral("bob");
    own.password = QStringLiteral("Secret-Word-42");
    // Saved while the store answers: this creates the key and the stored text that the rest of the
    // test tries to open.
    settings->save(false, own);
    const QByteArray stored = passwordLine();
    ASSERT_TRUE(stored.startsWith("Parol=tvk1:"));

    keys->reachable = c.reachable;
    keys->failure = QString::fromUtf8(c.failure);
    const SettingsFile::MainLoad loaded = settings->loadConnectionAndRepeat();
    EXPECT_EQ(loaded.connection.password, QString());
    EXPECT_EQ(loaded.connection.name, QStringLiteral("bob"));
    // The reason is passed on in the store's own words when it has any. An absent store gives an
    // empty list of keys and no problem, so the load reports that no key opens the password.
    EXPECT_EQ(loaded.passwordFailure, std::optional<QString>(QString::fromUtf8(c.reason)));
    std::optional<QString> failure;
    settings->loadConnection(&failure);
    // Both load calls must report the same reason, one in its result and the other through the
    // pointer.
    EXPECT_EQ(failure, loaded.passwordFailure);

    // The user changes the folder and keeps the (empty-looking) password: the stored one stays,
    // and the key store is not even asked for a key.
    ConnectionSettings edited = loaded.connection;
    edited.folder = QStringLiteral("elsewhere");
    // Both loads above have already asked the store, so the count is taken here and compared after
    // the save.
    const int askedBefore = keys->asked;
    // The loaded password is empty because it could not be opened. Writing it as it stands would
    // replace the real one with an empty password, and KeepStored prevents that.
    settings->save(true, edited, SettingsFile::PasswordSave::KeepStored);
    EXPECT_EQ(passwordLine(), stored);
    EXPECT_EQ(keys->asked, askedBefore);
    // The store is still failing here, yet the other fields were saved and load as usual.
    EXPECT_EQ(settings->loadConnection().folder, QStringLiteral("elsewhere"));

    // Back again, the password opens as saved.
    keys->reachable = true;
    // The key stayed in the store all along, so clearing the failure is enough to open the line
    // that the save left alone.
    keys->failure.clear();
    const SettingsFile::MainLoad again = settings->loadConnectionAndRepeat();
    EXPECT_EQ(again.connection.password, QStringLiteral("Secret-Word-42"));
    EXPECT_EQ(again.passwordFailure, std::nullopt);
}

// The first two cases have a reachable store with a problem, and the reason equals that problem
// word for word. The third has no store and therefore gets the general reason.
INSTANTIATE_TEST_SUITE_P(Table, UnopenedPassword, ::testing::Values(
    UnopenedCase{"locked", true, "the Secret Service cannot be used: Cannot get secret of a locked object",
                 "the Secret Service cannot be used: Cannot get secret of a locked object"},
    UnopenedCase{"slow", true, "the Secret Service did not answer within 30 s; it may be locked",
                 "the Secret Service did not answer within 30 s; it may be locked"},
    UnopenedCase{"notThere", false, "", "no key of this user account opens it"}),
    [](const ::testing::TestParamInfo<UnopenedCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, ChangedPasswordIsWrittenAndAFailingStoreLeavesTheStoredOne)
{
    auto store = std::make_unique<MemoryKeyStore>();
    MemoryKeyStore* keys = store.get();
    PasswordProtector memoryProtector(std::move(store));
    SettingsFile file(dir.path(), memoryProtector);
    ConnectionSettings own = config::defaultConnectionSettings();
    own.password = QStringLiteral("first");
    file.save(false, own);
    // Index 6 is the password line in a file that a save made from nothing: the header, then
    // repeat, server, folder, guest and Name come before it.
    const QByteArray before = lines().at(6);
    ASSERT_TRUE(before.startsWith("Parol=tvk1:"));

    // A locked store is not stood in for: the save stops at the password, which stays as stored.
    keys->failure = QStringLiteral("The Secret Service did not answer within 30 s; it may be locked");
    own.password = QStringLiteral("second");
    // The keys ahead of the password are already written when this throws, so just the password
    // line is expected to be unchanged, not the whole file.
    EXPECT_THROW(file.save(true, own, SettingsFile::PasswordSave::Write), ESecretStoreError);
    EXPECT_EQ(lines().at(6), before);
    keys->failure.clear();
    // The key was never lost, so once the store answers again the old password opens.
    EXPECT_EQ(file.loadConnection().password, QStringLiteral("first"));

    // The same save succeeds now, which shows that the earlier failure left the protector and the
    // file usable.
    file.save(true, own, SettingsFile::PasswordSave::Write);
    EXPECT_EQ(file.loadConnection().password, QStringLiteral("second"));
}

TEST_F(SettingsFileTest, UnchangedPasswordInClearOrMissingIsStillWrittenProtected)
{
    writeWholeFile(iniPath(), "[main]\r\nParol=Old-Plain-Word\r\n");
    // KeepStored spares a value that is already protected. A clear one is still replaced by its
    // protected form, so old files do not keep their clear password.
    settings.save(false, settings.loadConnection(), SettingsFile::PasswordSave::KeepStored);
    EXPECT_FALSE(bytes().contains("Old-Plain-Word"));
    EXPECT_EQ(settings.loadConnection().password, QStringLiteral("Old-Plain-Word"));

    QFile::remove(iniPath());
    // With no file there is nothing to keep, so KeepStored must write the given password;
    // otherwise the new file would have no Parol line.
    settings.save(false, config::defaultConnectionSettings(), SettingsFile::PasswordSave::KeepStored);
    EXPECT_TRUE(bytes().contains("\r\nParol=tvk1:"));
    EXPECT_EQ(settings.loadConnection().password, QStringLiteral("Guestpass"));
}

TEST_F(SettingsFileTest, ReasonsForAPasswordThatCannotBeOpened)
{
    const QString stored = protector.protect(QStringLiteral("Secret-Word-42"));
    struct Case {
        QString value;
        // Empty means that the password loaded without trouble, as a plain value does.
        std::optional<QString> reason;
    };
    // This user has no key at all, yet the damaged values below are reported as damaged and not as
    // lacking a key. The two reasons must stay apart, because they tell the user different things.
    PasswordProtector otherUser(std::make_unique<FileKeyStore>(dir.filePath(QStringLiteral("other-keys"))));
    // "AAAA" is valid base64 for three bytes, too few to be a protected value, and "*" is no
    // base64 at all; both count as damaged. The last value is intact but was made with the key of
    // the fixture's protector.
    for (const Case& c : {Case{QStringLiteral("plain"), std::nullopt},
                          Case{QStringLiteral("tvk1:AAAA"), QStringLiteral("the stored value is damaged")},
                          Case{QStringLiteral("tvk1:*"), QStringLiteral("the stored value is damaged")},
                          Case{stored, QStringLiteral("no key of this user account opens it")}}) {
        writeWholeFile(iniPath(), "[main]\r\nParol=" + c.value.toLatin1() + "\r\n");
        std::optional<QString> failure;
        SettingsFile(dir.path(), otherUser).loadConnection(&failure);
        // The stored value is printed on failure, since the cases have no names of their own.
        EXPECT_EQ(failure, c.reason) << c.value.toStdString();
    }
    // The reason goes unchanged between the brackets, which is why reasons are worded to fit into
    // the middle of a sentence.
    EXPECT_EQ(config::unopenedPasswordNotice(QStringLiteral("the Secret Service is locked")),
              QStringLiteral("The saved password could not be opened (the Secret Service is locked); "
                             "type it again in the settings."));
}

} // namespace
