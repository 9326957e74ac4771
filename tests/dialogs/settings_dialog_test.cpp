// The settings dialog against a real "setup.ini" in a temporary start directory: what each way
// of closing leaves in the fields and in the file.
#include "build_constants.h"
#include "core/settings/settings_file.h"
#include "forms/settings/settings_dialog.h"
#include "platform/memory_key_store.h"
#include "support/modal_helper.h"
#include "support/temp_dir.h"
#include "support/window_services.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Found by argument-dependent lookup, so they live beside ConnectionSettings.
static void PrintTo(const ConnectionSettings& s, std::ostream* os)
{
    *os << "{" << s.server.toStdString() << ", " << s.folder.toStdString() << ", guest "
        << s.guest << ", " << s.name.toStdString() << ", " << s.password.toStdString()
        << ", checked " << s.checked << "}";
}

// Compares the texts exactly, case included. EXPECT_EQ on whole settings rests on it, so a field
// left out here would differ in a test without being noticed.
static bool operator==(const ConnectionSettings& a, const ConnectionSettings& b)
{
    return a.server == b.server && a.folder == b.folder && a.guest == b.guest && a.name == b.name
        && a.password == b.password && a.checked == b.checked;
}

namespace {

// A user's own settings, different from the defaults in every field.
ConnectionSettings ownSettings()
{
    // The values go by position: server, folder, guest, name, password, checked. Guest is off, so
    // the user and password fields can be typed into; the defaults have it on.
    return ConnectionSettings{QStringLiteral("ftp.example.org"), QStringLiteral("upload/new"),
                              false, QStringLiteral("bob"), QStringLiteral("s3cret"), true};
}

// Replaces the text by key events, as a user would: the first key overwrites the selection. An
// empty `text` sends no key and leaves the old contents, and a disabled field takes no keys.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

class SettingsDialog : public testing::Test {
protected:
    // Leaves the dialog built but not opened, over a start directory without a settings file. A
    // test that needs one calls writeFile() before open().
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("start"))));
        services = testServices(temp.filePath(QStringLiteral("start")), temp.filePath(QStringLiteral("keys")));
        // Error texts are collected instead of shown; a test then compares or counts them.
        services.showErrorBox = [this](const QString&, const QString& text) { errorBoxes << text; };
        form = std::make_unique<TForm2>(services);
        // Reads the member when the dialog asks, so a test may flip `retry` between two openings
        // without setting this again.
        form->RetryState = [this] { return retry; };
    }

    void TearDown() override
    {
        // The form still exists here and is merely hidden, so a dialog that a test left open is
        // counted.
        EXPECT_EQ(visibleTopLevelCount(), 0);
    }

    // Worked out afresh on each call, so it follows a test that changes services.StartDir.
    QString iniPath() const { return config::settingsFilePath(services.StartDir); }
    QByteArray fileBytes() const
    {
        // A missing file gives the same empty bytes as an empty one; tests that care about the
        // difference ask QFile::exists() themselves.
        return QFile::exists(iniPath()) ? readWholeFile(iniPath()) : QByteArray();
    }
    void writeFile(bool repeat, const ConnectionSettings& settings)
    {
        // Goes through the settings code rather than writing text, so the password is stored in
        // its protected form, with the key store in `services` at that moment.
        forms::startDirSettings(services).save(repeat, settings);
    }
    ConnectionSettings fileSettings() const
    {
        // Reads the file afresh, not the form's fields, and opens the password on the way: the key
        // store has to answer for the real one to come back.
        return forms::startDirSettings(services).loadConnection();
    }
    bool fileRepeat() const { return forms::startDirSettings(services).loadConnectionAndRepeat().repeat; }

    // Opens the dialog, lets `act` work in it, returns the modal result.
    int open(const std::function<void(TForm2&)>& act)
    {
        // Has to be registered before exec(), which blocks until the dialog closes. For the same
        // reason `act` must end by closing the dialog, by a button, a key or close().
        onNextModal([&](QWidget*) { act(*form); });
        return form->exec();
    }

    QTemporaryDir temp;
    // The form works with this very object, not a copy: a test can change StartDir after SetUp()
    // and the dialog follows. Declared before `form`, it is also destroyed after it.
    ProgramServices services;
    std::unique_ptr<TForm2> form;
    bool retry = false;
    QStringList errorBoxes;
};

// Three sets of values are in play: those put in the fields beforehand, the file's, which the
// opening shows, and the typed ones. Cancel brings back server, user and password from the first
// set, while the folder and guest box keep the third.
TEST_F(SettingsDialog, CancelRestoresServerPasswordAndUserFromBeforeTheOpening)
{
    writeFile(true, ownSettings());
    // What a guest-mode send run leaves in the fields: not the file's values.
    ConnectionSettings beforeOpening = config::defaultConnectionSettings();
    // A server found neither in the file nor in the defaults, so the check after Cancel shows that
    // the text came from the fields before the opening.
    beforeOpening.server = QStringLiteral("ftp.before.net");
    form->setFields(beforeOpening);
    const QByteArray before = fileBytes();

    const int result = open([&](TForm2& f) {
        EXPECT_EQ(f.fields(), ownSettings()) << "the opening shows the file's values";
        EXPECT_TRUE(f.Edit1->isEnabled());
        typeInto(f.Edit3, QStringLiteral("edited.server"));
        typeInto(f.Edit4, QStringLiteral("edited/folder"));
        typeInto(f.Edit1, QStringLiteral("edited-user"));
        typeInto(f.Edit2, QStringLiteral("edited-password"));
        // Clicked after the typing, because guest mode disables the user and password fields and
        // they would take no more keys.
        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        EXPECT_TRUE(f.CheckBox1->isChecked());
        QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    });

    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("ftp.before.net"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("Guestpass"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("edited/folder"));
    EXPECT_TRUE(form->CheckBox1->isChecked());
    // The guest box stays ticked after Cancel, so the user field stays disabled although its text
    // was restored.
    EXPECT_FALSE(form->Edit1->isEnabled());
    // Comparing bytes also catches a rewritten repeat line or a change of layout, which equal
    // loaded settings would hide.
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(errorBoxes.isEmpty());
}

// The close box gives mrCancel just as Cancel does, so the result alone cannot tell them apart;
// the fields can. Here the first closing leaves "left.server" in place, the second opening takes
// it as its snapshot, shows "ftp.example.org" from the file, and Escape puts "left.server" back.
TEST_F(SettingsDialog, CloseBoxKeepsEditsUnsavedAndTheNextCancelRestoresThem)
{
    writeFile(false, ownSettings());
    form->setFields(ownSettings());
    const QByteArray before = fileBytes();

    EXPECT_EQ(open([&](TForm2& f) {
                  typeInto(f.Edit3, QStringLiteral("left.server"));
                  typeInto(f.Edit4, QStringLiteral("left/folder"));
                  typeInto(f.Edit1, QStringLiteral("left-user"));
                  typeInto(f.Edit2, QStringLiteral("left-password"));
                  f.close();
              }),
              mrCancel);
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("left.server"));
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("left/folder"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("left-user"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("left-password"));
    EXPECT_EQ(fileBytes(), before);

    EXPECT_EQ(open([&](TForm2& f) {
                  EXPECT_EQ(f.fields(), ownSettings());
                  // Escape has to act as the Cancel button does, with the restoring, and not as
                  // the close box, which would leave the file's values in the fields.
                  QTest::keyClick(f.Edit3, Qt::Key_Escape);
              }),
              mrCancel);
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("left.server"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("left-user"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("left-password"));
    EXPECT_EQ(form->Edit4->text(), ownSettings().folder) << "the folder is not restored";
    EXPECT_EQ(fileBytes(), before);
}

// The snapshot holds server, user and password. The folder, the guest box and the hidden check box
// therefore keep what Defaults put there, and the form ends up with a mix of both.
TEST_F(SettingsDialog, DefaultsThenEscapeRestoresOnlyTheSnapshotTexts)
{
    writeFile(false, ownSettings());
    form->setFields(ownSettings());
    const QByteArray before = fileBytes();

    EXPECT_EQ(open([&](TForm2& f) {
                  QTest::mouseClick(f.BitBtn3, Qt::LeftButton);
                  EXPECT_TRUE(f.isVisible()) << "Defaults keeps the dialog open";
                  EXPECT_EQ(f.fields(), config::defaultConnectionSettings());
                  EXPECT_FALSE(f.Edit1->isEnabled());
                  EXPECT_FALSE(f.Edit2->isEnabled());
                  QTest::keyClick(f.Edit4, Qt::Key_Escape);
              }),
              mrCancel);

    EXPECT_EQ(form->Edit3->text(), ownSettings().server);
    EXPECT_EQ(form->Edit2->text(), ownSettings().password);
    EXPECT_EQ(form->Edit1->text(), ownSettings().name);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("incoming"));
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_EQ(fileBytes(), before);
}

// Starts without a file, so each line checked below comes from this one OK. The repeat value is
// not a field of this dialog: it is fetched through RetryState.
TEST_F(SettingsDialog, DefaultsThenOkWritesTheDefaultsAndTheRetryCheckBox)
{
    retry = true;
    EXPECT_EQ(open([&](TForm2& f) {
                  QTest::mouseClick(f.BitBtn3, Qt::LeftButton);
                  QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
              }),
              mrOk);

    const QList<QByteArray> lines = fileBytes().split('\n');
    // Eight lines, each ended by CR LF, split at LF into nine pieces: the eight keep their CR and
    // the last is empty. A missing final line end would give eight.
    ASSERT_EQ(lines.size(), 9) << fileBytes().toStdString();
    const QByteArray server = QByteArray("server=") + TERVASK_DEFAULT_SERVER + '\r';
    const QList<QByteArray> expected{"[main]\r",      "repeat=1\r",  server,
                                     "folder=incoming\r", "guest=1\r", "Name=Anonymous\r"};
    EXPECT_EQ(lines.mid(0, 6), expected);
    // The protected text is not compared in full; it is enough that it carries the marker and does
    // not contain the plain password. Loading it back below proves that it can be opened.
    EXPECT_TRUE(lines[6].startsWith("Parol=" + PasswordProtector::kMarker.toLatin1()));
    EXPECT_FALSE(lines[6].contains("Guestpass"));
    EXPECT_EQ(lines[7], "checked=0\r");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(fileSettings(), config::defaultConnectionSettings());

    // A second OK with the switch off must overwrite repeat=1, which shows that the state is asked
    // for at each saving and not kept from the first.
    retry = false;
    open([&](TForm2& f) { QTest::mouseClick(f.BitBtn1, Qt::LeftButton); });
    EXPECT_FALSE(fileRepeat());
    EXPECT_TRUE(errorBoxes.isEmpty());
}

// Disabling a field must not empty it or drop it from the file: after OK just the guest flag
// differs from what was written, and switching guest mode off later finds "bob" and "s3cret"
// again.
TEST_F(SettingsDialog, GuestModeDisablesUserAndPasswordYetOkSavesTheirTexts)
{
    writeFile(false, ownSettings());
    open([&](TForm2& f) {
        EXPECT_TRUE(f.Edit1->isEnabled());
        EXPECT_TRUE(f.Edit2->isEnabled());
        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        EXPECT_FALSE(f.Edit1->isEnabled());
        EXPECT_FALSE(f.Edit2->isEnabled());
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    });
    ConnectionSettings expected = ownSettings();
    expected.guest = true;
    EXPECT_EQ(fileSettings(), expected);

    open([&](TForm2& f) {
        EXPECT_FALSE(f.Edit1->isEnabled());
        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        EXPECT_TRUE(f.Edit1->isEnabled());
        EXPECT_TRUE(f.Edit2->isEnabled());
        EXPECT_EQ(f.Edit1->text(), QStringLiteral("bob"));
        EXPECT_EQ(f.Edit2->text(), QStringLiteral("s3cret"));
        f.close();
    });
}

// The check box is never visible, yet it carries `checked` from the file through the dialog and
// back. Without it, OK would lose the stored value; Defaults is the one way here to switch it off.
TEST_F(SettingsDialog, HiddenSkipSentSwitchIsLoadedResetAndWrittenBack)
{
    writeFile(false, ownSettings()); // checked on
    open([&](TForm2& f) {
        EXPECT_TRUE(f.CheckBox2->isChecked());
        // Asked while the dialog is open, since a widget in a closed window is not visible either.
        EXPECT_FALSE(f.CheckBox2->isVisible());
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    });
    EXPECT_TRUE(fileSettings().checked) << "OK writes the loaded state back";

    open([&](TForm2& f) {
        QTest::mouseClick(f.BitBtn3, Qt::LeftButton);
        EXPECT_FALSE(f.CheckBox2->isChecked());
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    });
    EXPECT_FALSE(fileSettings().checked);
}

TEST_F(SettingsDialog, EnterInAnEditPressesOkAndSaves)
{
    EXPECT_EQ(open([&](TForm2& f) {
                  typeInto(f.Edit4, QStringLiteral("typed/folder"));
                  EXPECT_TRUE(waitUntil([&] { return f.Edit4->hasFocus(); }));
                  // A line edit leaves Return unaccepted, so the key goes on to the dialog, which
                  // presses its default button. mrOk and the saved folder show that this is OK,
                  // not Cancel or Defaults.
                  QTest::keyClick(f.Edit4, Qt::Key_Return);
              }),
              mrOk);
    EXPECT_EQ(fileSettings().folder, QStringLiteral("typed/folder"));
}

TEST_F(SettingsDialog, FailingSaveIsReportedAndTheDialogStillClosesWithOk)
{
    // A start directory that has gone: nothing can be written there.
    services.StartDir = temp.filePath(QStringLiteral("gone"));
    EXPECT_EQ(open([&](TForm2& f) {
                  typeInto(f.Edit3, QStringLiteral("kept.server"));
                  QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
              }),
              mrOk);
    // The whole list is compared, so the failure must be told exactly once, with the full path of
    // the file followed by a full stop.
    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("Unable to write to ") + iniPath() + '.'});
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("kept.server"));
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(SettingsDialog, OpeningWithoutAFileShowsTheDefaults)
{
    form->setFields(ownSettings());
    open([&](TForm2& f) {
        EXPECT_EQ(f.fields(), config::defaultConnectionSettings());
        // The snapshot is taken before the loaded values go into the fields. In the other order it
        // would hold the defaults shown above, and Cancel would have nothing to go back to.
        EXPECT_EQ(f.SavedServer, ownSettings().server);
        EXPECT_EQ(f.SavedUser, ownSettings().name);
        EXPECT_EQ(f.SavedPassword, ownSettings().password);
        f.close();
    });
    EXPECT_FALSE(QFile::exists(iniPath())) << "reading never creates the file";
}

TEST_F(SettingsDialog, TabOrderRunsAsLaidOut)
{
    writeFile(false, ownSettings()); // guest off: every field takes the focus
    QList<QWidget*> visited;
    open([&](TForm2& f) {
        EXPECT_TRUE(waitUntil([&] { return f.CheckBox1->hasFocus(); }))
            << "the first opening starts on the guest-mode check box";
        // Eight Tabs visit eight stops and the ninth entry, added after the loop, must be the
        // first widget again, which proves that the order closes into a ring. The focus is noted
        // before each key is sent.
        for (int i = 0; i < 8; ++i) {
            visited << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        visited << QApplication::focusWidget();
        f.close();
    });
    const QList<QWidget*> expected{form->CheckBox1, form->Edit1,   form->Edit2,
                                   form->Edit3,     form->BitBtn1, form->BitBtn2,
                                   form->Edit4,     form->BitBtn3, form->CheckBox1};
    EXPECT_EQ(visited, expected);
}

// A password saved while the key store answered, and a store that is locked when the dialog
// opens: the field shows "", and OK must not turn the stored password into "" unless the field
// was changed on purpose.
struct PasswordEditCase {
    // Also becomes the end of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::function<void(TForm2&)> change; // nothing: the password field is left alone
    const char* expected;                // the password the file holds afterwards
};

void PrintTo(const PasswordEditCase& c, std::ostream* os) { *os << c.name; }

class SettingsDialogLockedStore : public SettingsDialog, public ::testing::WithParamInterface<PasswordEditCase> {
protected:
    // Runs the base SetUp() first for the directories and services, then puts in a key store the
    // test can make fail. The form is built anew over the changed services, and so needs its
    // RetryState again.
    void SetUp() override
    {
        SettingsDialog::SetUp();
        auto store = std::make_unique<MemoryKeyStore>();
        // Taken before the store is moved into the protector, which owns it from then on. The
        // pointer holds as long as services.passwords keeps that protector.
        keys = store.get();
        services.passwords = std::make_shared<PasswordProtector>(std::move(store));
        services.reportUnopenedPassword = [this](const QString& reason) { reasons << reason; };
        form = std::make_unique<TForm2>(services);
        form->RetryState = [this] { return retry; };
    }

    // The raw line, its trailing CR included, for comparing what is stored without opening it;
    // empty when the file has no such line.
    QByteArray passwordLine() const
    {
        for (const QByteArray& line : fileBytes().split('\n')) {
            if (line.startsWith("Parol="))
                return line;
        }
        return {};
    }

    MemoryKeyStore* keys = nullptr;
    QStringList reasons;
};

// The order matters: the password is saved while the store answers, then the store fails for the
// opening. If the case changes the field, the store answers again before OK; if not, it still
// fails during OK, so keeping the password must work without it.
TEST_P(SettingsDialogLockedStore, OkWritesThePasswordOnlyWhenItsFieldChanged)
{
    const PasswordEditCase& c = GetParam();
    writeFile(false, ownSettings());
    const QByteArray stored = passwordLine();
    ASSERT_TRUE(stored.startsWith("Parol=tvk1:"));
    keys->failure = QStringLiteral("the Secret Service did not answer within 30 s; it may be locked");

    EXPECT_EQ(open([&](TForm2& f) {
                  EXPECT_EQ(f.Edit2->text(), QString()) << "a password that cannot be opened shows as empty";
                  EXPECT_EQ(f.Edit1->text(), QStringLiteral("bob"));
                  typeInto(f.Edit4, QStringLiteral("new/folder"));
                  if (c.change) {
                      c.change(f);
                      keys->failure.clear(); // unlocked meanwhile: the new password can be protected
                  }
                  QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
              }),
              mrOk);

    // One opening gives one report. Checked before fileSettings() is called, which loads the
    // password again.
    EXPECT_EQ(reasons, QStringList{QStringLiteral("the Secret Service did not answer within 30 s; it may be locked")});
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join(u'\n').toStdString();
    if (!c.change) {
        EXPECT_EQ(passwordLine(), stored) << "the stored password is kept byte for byte";
        EXPECT_EQ(fileSettings().folder, QStringLiteral("new/folder")) << "the other fields are saved";
    }
    // The store must answer again here, or the stored password could not be opened for the
    // comparison.
    keys->failure.clear();
    EXPECT_EQ(fileSettings().password, QString::fromUtf8(c.expected));
}

// "Changed" is judged by the text at OK against the "" shown at the opening. So setText() without
// a key press counts, while "x" typed and cleared ends at "" again and keeps "s3cret".
INSTANTIATE_TEST_SUITE_P(Table, SettingsDialogLockedStore, ::testing::Values(
    PasswordEditCase{"untouched", nullptr, "s3cret"},
    PasswordEditCase{"typed", [](TForm2& f) { typeInto(f.Edit2, QStringLiteral("typed-anew")); }, "typed-anew"},
    PasswordEditCase{"defaultsButton", [](TForm2& f) { QTest::mouseClick(f.BitBtn3, Qt::LeftButton); }, "Guestpass"},
    // What a guest-mode run does to the live fields while the dialog is open.
    PasswordEditCase{"guestRun", [](TForm2& f) { f.Edit2->setText(QStringLiteral("Guestpass")); }, "Guestpass"},
    PasswordEditCase{"typedThenCleared", [](TForm2& f) { typeInto(f.Edit2, QStringLiteral("x")); f.Edit2->clear(); }, "s3cret"}),
    [](const ::testing::TestParamInfo<PasswordEditCase>& info) { return std::string(info.param.name); });

// The counterpart with a store that answers: the field shows the real password, nothing is
// reported, and an OK without edits must bring back every setting as it was.
TEST_F(SettingsDialog, PasswordThatOpensIsNotReportedAndAnUntouchedOkKeepsIt)
{
    QStringList reasons;
    services.reportUnopenedPassword = [&](const QString& reason) { reasons << reason; };
    writeFile(false, ownSettings());
    open([&](TForm2& f) {
        EXPECT_EQ(f.Edit2->text(), ownSettings().password);
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    });
    EXPECT_TRUE(reasons.isEmpty());
    EXPECT_EQ(fileSettings(), ownSettings());
}

} // namespace
