// The main window as it starts: its layout, the settings it loads when first shown and the one
// setting it saves when closed, always in the start-up directory.
#include "forms/main_window_fixture.h"

#include "core/settings/connection_settings.h"
#include "core/settings/settings_file.h"
#include "platform/memory_key_store.h"
#include "platform/secret/password_protector.h"
#include "platform/text/cp1251.h"
#include "support/modal_helper.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <vector>

namespace {

// The windows load the settings when first shown, so a test that wants a file loaded at start
// writes it before createWindows().
class StartupWindow : public MainWindowFixture {
protected:
    // The text goes to disk in code page 1251, one byte per Cyrillic letter, and callers spell out
    // each CR LF themselves.
    void writeSettings(const QString& text) { writeWholeFile(settingsPath(), cp1251::encode(text)); }

    void expectDialogFields(const ConnectionSettings& expected) const
    {
        EXPECT_EQ(form2->Edit3->text(), expected.server);
        EXPECT_EQ(form2->Edit4->text(), expected.folder);
        EXPECT_EQ(form2->CheckBox1->isChecked(), expected.guest);
        EXPECT_EQ(form2->Edit1->text(), expected.name);
        EXPECT_EQ(form2->Edit2->text(), expected.password);
        EXPECT_EQ(form2->CheckBox2->isChecked(), expected.checked);
        // The user name and password are there to be typed exactly when guest mode is off.
        EXPECT_EQ(form2->Edit1->isEnabled(), !expected.guest);
        EXPECT_EQ(form2->Edit2->isEnabled(), !expected.guest);
    }
};

struct PlacedControl {
    const char* name;
    std::function<QWidget*(const TForm1&)> widget;
    QRect geometry;     // a label sizes itself to its text: only its position counts
    bool isLabel;
    const char* caption;   // nullptr: no caption to compare
};


// qobject_cast gives nullptr for a widget of another type, so a failed cast simply moves on to the
// next kind.
QString captionOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    // A null QString compares equal to an empty one. Rows with no caption to check carry nullptr,
    // so they never get here.
    return QString();
}

TEST_F(StartupWindow, ControlsStandWhereTheDesignPutsThem)
{
    createWindows();
    // Positions count from the main window, and hidden controls have them too. Button1 and
    // Button11 share the corner (168, 296) and so overlap. Image1 runs from x = -3 to 809, past
    // both edges of the 686 pixel wide window.
    const std::vector<PlacedControl> controls = {
        {"Image1", [](const TForm1& f) -> QWidget* { return f.Image1; }, {-3, 0, 812, 149}, false, nullptr},
        {"Label1", [](const TForm1& f) -> QWidget* { return f.Label1; }, {8, 328, 0, 0}, true, "Лог:"},
        {"Label2", [](const TForm1& f) -> QWidget* { return f.Label2; }, {168, 72, 0, 0}, true,
         "Список файлов на отправку:"},
        {"Label3", [](const TForm1& f) -> QWidget* { return f.Label3; }, {8, 264, 0, 0}, true, ""},
        {"Label4", [](const TForm1& f) -> QWidget* { return f.Label4; }, {8, 312, 0, 0}, true,
         "Сорость передачи:"},
        {"SpeedButton1", [](const TForm1& f) -> QWidget* { return f.SpeedButton1; }, {648, 88, 33, 33}, false, ""},
        {"Button2", [](const TForm1& f) -> QWidget* { return f.Button2; }, {648, 144, 33, 33}, false, ""},
        {"Button3", [](const TForm1& f) -> QWidget* { return f.Button3; }, {648, 200, 33, 33}, false, ""},
        {"SpeedButton4", [](const TForm1& f) -> QWidget* { return f.SpeedButton4; }, {648, 256, 33, 33}, false, ""},
        {"Label5", [](const TForm1& f) -> QWidget* { return f.Label5; }, {8, 488, 0, 0}, true, ""},
        {"Label6", [](const TForm1& f) -> QWidget* { return f.Label6; }, {8, 280, 0, 0}, true, "Размер файла:"},
        {"Label7", [](const TForm1& f) -> QWidget* { return f.Label7; }, {8, 296, 0, 0}, true, "Передано:"},
        {"Button11", [](const TForm1& f) -> QWidget* { return f.Button11; }, {168, 296, 473, 41}, false, "ПРЕРВАТЬ"},
        {"ListBox1", [](const TForm1& f) -> QWidget* { return f.ListBox1; }, {8, 344, 673, 113}, false, nullptr},
        {"Button4", [](const TForm1& f) -> QWidget* { return f.Button4; }, {8, 208, 153, 25}, false, "НАСТРОЙКИ"},
        {"Button5", [](const TForm1& f) -> QWidget* { return f.Button5; }, {8, 240, 153, 25}, false, "О ПРОГРАММЕ"},
        {"Bar", [](const TForm1& f) -> QWidget* { return f.Bar; }, {8, 464, 673, 17}, false, nullptr},
        {"Button1", [](const TForm1& f) -> QWidget* { return f.Button1; }, {168, 296, 513, 41}, false, "ОТПРАВИТЬ"},
        {"CheckBox2", [](const TForm1& f) -> QWidget* { return f.CheckBox2; }, {8, 160, 153, 41}, false, nullptr},
        {"SG", [](const TForm1& f) -> QWidget* { return f.SG; }, {168, 88, 473, 201}, false, nullptr},
    };
    for (const PlacedControl& control : controls) {
        SCOPED_TRACE(control.name);
        const QWidget* widget = control.widget(*form1);
        ASSERT_NE(widget, nullptr);
        // pos() and geometry() are relative to the parent, so the numbers in the table hold only
        // for direct children of the main window.
        EXPECT_EQ(widget->parentWidget(), form1);
        if (control.isLabel) {
            EXPECT_EQ(widget->pos(), control.geometry.topLeft());
        } else {
            EXPECT_EQ(widget->geometry(), control.geometry);
        }
        // An empty string is still a non-null pointer: "" demands an empty caption, while nullptr
        // skips the comparison. CheckBox2 skips it because its caption is compared after the loop,
        // with line breaks turned into blanks.
        if (control.caption) {
            EXPECT_EQ(captionOf(widget), QString::fromUtf8(control.caption));
        }
    }
    // The retry caption wraps over lines that only the width decides.
    EXPECT_EQ(form1->CheckBox2->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Повторять попытку подключения в случае неудачи."));
}

TEST_F(StartupWindow, StartsWithItsTitleFixedSizeAndIdleControls)
{
    createWindows();
    EXPECT_EQ(form1->windowTitle(), QStringLiteral("Tervask Uploader (by Dusker) v 1.2"));
    EXPECT_EQ(form1->size(), QSize(686, 503));
    EXPECT_EQ(form1->minimumSize(), QSize(686, 503));
    EXPECT_EQ(form1->maximumSize(), QSize(686, 503));
    EXPECT_FALSE(form1->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form1->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    // The two buttons lie over each other, so only one may show while idle. isVisible() also needs
    // the window itself to be shown, which createWindows() must have done.
    EXPECT_TRUE(form1->Button1->isVisible());
    EXPECT_FALSE(form1->Button11->isVisible());
    EXPECT_FALSE(form1->SpeedButton1->isEnabled());
    EXPECT_FALSE(form1->SpeedButton4->isEnabled());
    EXPECT_TRUE(form1->Button2->isEnabled());
    EXPECT_TRUE(form1->Button3->isEnabled());
    // With Qt::NoFocus the Tab key passes these buttons over, which the tab order test at the end
    // counts on.
    for (QToolButton* glyph : {form1->SpeedButton1, form1->Button2, form1->Button3, form1->SpeedButton4})
        EXPECT_EQ(glyph->focusPolicy(), Qt::NoFocus);

    EXPECT_EQ(form1->Bar->minimum(), 0);
    EXPECT_EQ(form1->Bar->maximum(), 100);
    EXPECT_EQ(form1->Bar->value(), 0);
    EXPECT_EQ(form1->Progress->barMax(), 100);
    EXPECT_EQ(form1->Progress->barPosition(), 0);
    EXPECT_FALSE(form1->T->isActive());
    EXPECT_EQ(form1->T->interval(), 1000);

    EXPECT_EQ(form1->SG->columnCount(), 2);
    EXPECT_EQ(form1->SG->columnWidth(0), 365);
    EXPECT_EQ(form1->SG->columnWidth(1), 83);
    EXPECT_EQ(form1->SG->horizontalHeaderItem(0)->text(), QStringLiteral("Имя файла"));
    EXPECT_EQ(form1->SG->horizontalHeaderItem(1)->text(), QStringLiteral("Размер (мб)"));
    // The grid gives one entry, a lone bar, although the queue checked below is empty, so its row
    // count is not the number of queued files.
    EXPECT_EQ(gridRows(), QStringList{QStringLiteral("|")});
    EXPECT_EQ(form1->MenuItem5->text(), QStringLiteral("Удалить выделенные"));
    EXPECT_EQ(form1->MenuItem6->text(), QStringLiteral("Удалить все"));
    EXPECT_EQ(form1->Queue.count(), 0);
    EXPECT_EQ(form1->ListBox1->count(), 0);
}

TEST_F(StartupWindow, FirstStartWithoutSettingsFileLoadsDefaultsAndWritesNothing)
{
    createWindows();

    EXPECT_FALSE(form1->CheckBox2->isChecked());
    expectDialogFields(config::defaultConnectionSettings());
    // This is checked while the window is still open, because closing it does write the file.
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(StartupWindow, SettingsFileFillsTheRetryBoxAndAllSixDialogFields)
{
    // Cyrillic in the folder and the name shows that the file is decoded from code page 1251. The
    // password stands here as plain text, which loading must take as it is. guest=0 makes both
    // login fields editable.
    writeSettings(QStringLiteral("[main]\r\nrepeat=1\r\nserver=ftp.example.org\r\n"
                                 "folder=/incoming/программы\r\nguest=0\r\nName=Вася\r\n"
                                 "Parol=secret\r\nchecked=1\r\n"));

    createWindows();

    EXPECT_TRUE(form1->CheckBox2->isChecked());
    expectDialogFields(ConnectionSettings{QStringLiteral("ftp.example.org"),
                                          QStringLiteral("/incoming/программы"), false,
                                          QStringLiteral("Вася"), QStringLiteral("secret"), true});
}

TEST_F(StartupWindow, PasswordThatCannotBeOpenedIsReportedOnceAndKept)
{
    // The unique_ptr is moved into the protector, so a plain pointer is kept to make the store
    // fail later. The protector must be in services before the save below, so that the password is
    // stored through it.
    auto store = std::make_unique<MemoryKeyStore>();
    MemoryKeyStore* keys = store.get();
    services.passwords = std::make_shared<PasswordProtector>(std::move(store));
    ConnectionSettings own = config::defaultConnectionSettings();
    own.guest = false;
    own.name = QStringLiteral("bob");
    own.password = QStringLiteral("s3cret");
    forms::startDirSettings(services).save(false, own);
    const QByteArray before = readWholeFile(settingsPath());
    // The failure is switched on only after the save, so the file holds a stored password and the
    // trouble starts when the windows try to open it.
    keys->failure = QStringLiteral("the Secret Service did not answer within 30 s; it may be locked");

    createWindows();

    const QString notice = QStringLiteral("The saved password could not be opened (the Secret Service did not "
                                          "answer within 30 s; it may be locked); type it again in the settings.");
    EXPECT_EQ(logLines(), QStringList{notice});
    EXPECT_EQ(form2->Edit2->text(), QString());
    // Every opening of the settings dialog loads the password again and fails again; the log
    // says it no more, and OK without typing keeps the stored password.
    for (int opening = 0; opening < 2; ++opening) {
        // The reaction is set before the click, because the click on Button4 does not return until
        // the modal dialog has closed.
        onNextModal([&](QWidget*) { QTest::mouseClick(form2->BitBtn1, Qt::LeftButton); });
        QTest::mouseClick(form1->Button4, Qt::LeftButton);
        EXPECT_FALSE(form2->isVisible());
    }
    EXPECT_EQ(logLines(), QStringList{notice});
    // OK was pressed twice with an empty password field, yet the file must match byte for byte: an
    // empty field after a failed opening must not erase what is stored.
    EXPECT_EQ(readWholeFile(settingsPath()), before);
    EXPECT_TRUE(errorBoxes.isEmpty());
}

TEST_F(StartupWindow, PasswordThatOpensLeavesTheLogEmpty)
{
    // Saving goes through the same services as in the failing case, but with a working key store,
    // so the password must come back without a notice.
    forms::startDirSettings(services).save(false, ConnectionSettings{QStringLiteral("h"), QStringLiteral("f"), false,
                                                                     QStringLiteral("bob"), QStringLiteral("pw"), false});
    createWindows();
    EXPECT_EQ(form2->Edit2->text(), QStringLiteral("pw"));
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(StartupWindow, ClosingWritesOnlyTheRetrySwitchIntoAMissingFile)
{
    createWindows();
    form2->Edit3->setText(QStringLiteral("unconfirmed.example"));   // never confirmed with OK
    QTest::mouseClick(form1->CheckBox2, Qt::LeftButton);
    ASSERT_TRUE(form1->CheckBox2->isChecked());

    EXPECT_TRUE(form1->close());

    // The whole content is compared, so the unconfirmed server name or a default written beside
    // the switch would fail the test.
    EXPECT_EQ(readWholeFile(settingsPath()), QByteArray("[main]\r\nrepeat=1\r\n"));
}

TEST_F(StartupWindow, ClosingKeepsTheOtherKeysOfAnExistingFile)
{
    // The extra section, the Cyrillic name and the plain password show that closing carries the
    // rest of the file over and does not rebuild it from the dialog.
    const QString before = QStringLiteral("[main]\r\nrepeat=0\r\nserver=ftp.example.org\r\n"
                                          "folder=/incoming\r\nguest=0\r\nName=Вася\r\n"
                                          "Parol=secret\r\nchecked=1\r\n[other]\r\nkey=value\r\n");
    writeSettings(before);
    createWindows();
    ASSERT_FALSE(form1->CheckBox2->isChecked());
    QTest::mouseClick(form1->CheckBox2, Qt::LeftButton);

    EXPECT_TRUE(form1->close());

    // QString::replace() changes every match, but repeat=0 occurs once here, so the expected file
    // differs from the old one in a single character.
    QString after = before;
    after.replace(QStringLiteral("repeat=0"), QStringLiteral("repeat=1"));
    EXPECT_EQ(readWholeFile(settingsPath()), cp1251::encode(after));
}

TEST_F(StartupWindow, TheProgramsStartDirectoryIsTheWorkingDirectoryWhenItsWindowsAreMade)
{
    ASSERT_TRUE(QDir::setCurrent(startDir.path()));
    // The working directory moves right after this call, so StartDir must hold the path as it was
    // during the call, not one looked up at the time of use.
    const ProgramServices program = forms::processServices();
    ASSERT_TRUE(QDir::setCurrent(filesDir.path()));
    EXPECT_EQ(program.StartDir, QDir::toNativeSeparators(startDir.path()));
    EXPECT_EQ(program.tempDir, QDir::tempPath());
}

TEST_F(StartupWindow, SettingsStayInTheStartupDirectoryAfterTheCurrentDirectoryMoved)
{
    createWindows();
    ASSERT_TRUE(QDir::setCurrent(filesDir.path()));   // as the open dialog leaves it
    // A file of the same name lies in the new current directory; a relative path would read or
    // change this one.
    writeWholeFile(filesDir.filePath(QStringLiteral("setup.ini")),
                   QByteArray("[main]\r\nserver=wrong.example\r\n"));
    // This is written after the first load, so right.example can reach the field only when the
    // dialog reads the file again.
    writeSettings(QStringLiteral("[main]\r\nserver=right.example\r\n"));

    // The settings dialog reads the file again each time it opens.
    QString serverShown;
    onNextModal([&](QWidget* modal) {
        serverShown = form2->Edit3->text();
        modal->close();
    });
    QTest::mouseClick(form1->Button4, Qt::LeftButton);
    EXPECT_EQ(serverShown, QStringLiteral("right.example"));

    QTest::mouseClick(form1->CheckBox2, Qt::LeftButton);
    EXPECT_TRUE(form1->close());

    // The file had no repeat line, so the key is added after the last key of its section.
    EXPECT_EQ(readWholeFile(settingsPath()),
              QByteArray("[main]\r\nserver=right.example\r\nrepeat=1\r\n"));
    EXPECT_EQ(readWholeFile(filesDir.filePath(QStringLiteral("setup.ini"))),
              QByteArray("[main]\r\nserver=wrong.example\r\n"));
}

TEST_F(StartupWindow, SettingsAreLoadedAtTheFirstShowingOnly)
{
    writeSettings(QStringLiteral("[main]\r\nrepeat=0\r\nserver=ftp.example.org\r\n"));
    createWindows();
    // After these two steps both controls differ from the file: ticked against repeat=0,
    // typed.example against ftp.example.org. A second load would undo them and show up below.
    QTest::mouseClick(form1->CheckBox2, Qt::LeftButton);
    form2->Edit3->setText(QStringLiteral("typed.example"));

    // Minimised and restored, or hidden and shown again: no new load.
    form1->hide();
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1));

    EXPECT_TRUE(form1->CheckBox2->isChecked());
    EXPECT_EQ(form2->Edit3->text(), QStringLiteral("typed.example"));
}

TEST_F(StartupWindow, UnwritableSettingsFileAtCloseIsReported)
{
    // The windows come first, so their load meets a missing file and the folder made below is in
    // the way only when closing writes.
    createWindows();
    // A folder where the file should be: no write can succeed, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));

    form1->close();

    EXPECT_EQ(errorBoxes,
              QStringList{QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(settingsPath())
                          + QLatin1Char('.')});
}

TEST_F(StartupWindow, TabMovesThroughTheControlsInTheDesignOrder)
{
    createWindows();
    form1->activateWindow();
    // Without an active window QApplication::focusWidget() may be null, and the key presses below
    // need a widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form1));
    // Button1 is also the last entry of the order, so the six Tab presses make one full round and
    // end where they began.
    form1->Button1->setFocus();
    ASSERT_TRUE(waitUntil([this] { return form1->Button1->hasFocus(); }));

    // The hidden stop button, the progress bar, labels and glyph buttons take no focus.
    const std::vector<std::pair<const char*, QWidget*>> order = {
        {"ListBox1", form1->ListBox1}, {"Button4", form1->Button4},  {"Button5", form1->Button5},
        {"SG", form1->SG},             {"CheckBox2", form1->CheckBox2}, {"Button1", form1->Button1},
    };
    for (const auto& [name, expected] : order) {
        SCOPED_TRACE(name);
        // The key goes to whichever widget has the focus now, so each step starts where the one
        // before it ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
}

} // namespace
