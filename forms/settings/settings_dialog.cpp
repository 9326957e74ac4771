/*
 * Keeps connection settings in the dialog's own widgets, where fields() assembles them and
 * setFields() spreads them out. Each showing takes a snapshot of three texts, reloads the settings
 * file through setFields() and remembers the password text that gave. OK compares against that
 * remembered text when it saves, and Cancel returns to the snapshot, so both rely on FormShow
 * having run first. Switches without a widget travel in fileOnly_ and so survive a load and a
 * save.
 */
#include "forms/settings/settings_dialog.h"

#include "core/settings/settings_file.h"
#include "forms/common/art.h"
#include "forms/common/fonts.h"
#include "forms/common/placed_widgets.h"
#include "forms/common/program_services.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

// Stays null until code outside the constructor assigns it; constructing a TForm2 does not set it.
TForm2* Form2 = nullptr;

TForm2::TForm2(const ProgramServices& services, QWidget* parent)
    : TModalForm(services, parent)
{
    // These fill the edits only until the first setFields, so fields() gives usable values even
    // before the dialog is shown.
    const ConnectionSettings defaults = config::defaultConnectionSettings();

    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Настройки"));
    setTitleBarButtons(true);
    setClientSize(274, 201);
    setFont(forms::msSansSerifFont(11));
    setBackground(palette().color(QPalette::Base));

    // Created in the layout's order, which is also the tab order.
    Label1 = forms::placeLabel(this, QStringLiteral("Сервер:"), 8, 8);
    Label2 = forms::placeLabel(this, QStringLiteral("Имя пользователя:"), 8, 88);
    Label3 = forms::placeLabel(this, QStringLiteral("Пароль:"), 8, 120);
    Label4 = forms::placeLabel(this, QStringLiteral("Папка:"), 8, 40);
    Label1->setObjectName(QStringLiteral("serverLabel"));
    Label2->setObjectName(QStringLiteral("userNameLabel"));
    Label3->setObjectName(QStringLiteral("passwordLabel"));
    Label4->setObjectName(QStringLiteral("folderLabel"));

    CheckBox1 = new QCheckBox(QStringLiteral("Гостевой режим"), this);
    CheckBox1->setObjectName(QStringLiteral("guestCheckBox"));
    CheckBox1->setGeometry(8, 64, 121, 17);
    CheckBox1->setChecked(true);

    Edit1 = new QLineEdit(defaults.name, this);
    Edit1->setObjectName(QStringLiteral("userNameEdit"));
    Edit1->setGeometry(112, 88, 153, 21);
    // Disabled by hand to match the ticked guest box: toggled is not connected yet, so
    // CheckBox1Click does not run during construction.
    Edit1->setEnabled(false);

    Edit2 = new QLineEdit(defaults.password, this);
    Edit2->setObjectName(QStringLiteral("passwordEdit"));
    Edit2->setGeometry(112, 120, 153, 21);
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setEnabled(false);

    Edit3 = new QLineEdit(defaults.server, this);
    Edit3->setObjectName(QStringLiteral("serverEdit"));
    // The edits and the wide button share a right edge at 265: 48 + 217 here, 112 + 153 for the
    // name and password, 8 + 257 for the button.
    Edit3->setGeometry(48, 8, 217, 21);

    BitBtn1 = new QPushButton(forms::glyphIcon(QStringLiteral("ok.png")), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("okButton"));
    BitBtn1->setGeometry(8, 168, 129, 25);
    setDefaultButton(BitBtn1);
    bindButton(BitBtn1, mrOk, [this] { BitBtn1Click(); });

    BitBtn2 = new QPushButton(forms::glyphIcon(QStringLiteral("cancel.png")), QStringLiteral("Отмена"),
                              this);
    BitBtn2->setObjectName(QStringLiteral("cancelButton"));
    BitBtn2->setGeometry(136, 168, 129, 25);
    setCancelButton(BitBtn2);
    bindButton(BitBtn2, mrCancel, [this] { BitBtn2Click(); });

    Edit4 = new QLineEdit(defaults.folder, this);
    Edit4->setObjectName(QStringLiteral("folderEdit"));
    Edit4->setGeometry(48, 40, 217, 21);

    BitBtn3 = new QPushButton(
        forms::glyphIcon(QStringLiteral("defaults.png"), QStringLiteral("defaults-disabled.png")),
        QStringLiteral("По умолчанию"), this);
    BitBtn3->setObjectName(QStringLiteral("defaultsButton"));
    BitBtn3->setIconSize(QSize(18, 18));
    BitBtn3->setGeometry(8, 144, 257, 25);
    bindButton(BitBtn3, mrNone, [this] { BitBtn3Click(); });

    // The skip-sent switch is never shown: only the settings file sets it.
    CheckBox2 = new QCheckBox(QStringLiteral("НЕ передавать отмеченные файлы"), this);
    CheckBox2->setObjectName(QStringLiteral("skipSentCheckBox"));
    CheckBox2->setGeometry(8, 144, 257, 17);
    CheckBox2->setChecked(false);
    CheckBox2->hide();

    // The toggled signal also fires when code changes the box, so setFields and BitBtn3Click get
    // the enabling rule without calling it.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    CheckBox1->setFocus();
}

ConnectionSettings TForm2::fields() const
{
    // Starting from fileOnly_ carries the switches without a widget through; a fresh
    // ConnectionSettings here would make OK lose the loaded ones.
    ConnectionSettings settings = fileOnly_;
    settings.server = Edit3->text();
    settings.folder = Edit4->text();
    settings.guest = CheckBox1->isChecked();
    settings.name = Edit1->text();
    settings.password = Edit2->text();
    settings.checked = CheckBox2->isChecked();
    return settings;
}

void TForm2::setFields(const ConnectionSettings& settings)
{
    fileOnly_ = settings;
    Edit3->setText(settings.server);
    Edit4->setText(settings.folder);
    CheckBox1->setChecked(settings.guest);
    Edit1->setText(settings.name);
    Edit2->setText(settings.password);
    CheckBox2->setChecked(settings.checked);
}

void TForm2::FormShow()
{
    // The snapshot comes first: it keeps what the fields held before the file is read again,
    // which may be a guest-mode run's texts or unsaved edits of an earlier showing.
    SavedServer = Edit3->text();
    SavedPassword = Edit2->text();
    SavedUser = Edit1->text();
    std::optional<QString> passwordFailure;
    setFields(forms::startDirSettings(services()).loadConnection(&passwordFailure));
    // Read back from the widget, not from the loaded settings, so that BitBtn1Click compares two
    // texts of the same field.
    passwordAtOpening_ = Edit2->text();
    if (passwordFailure)
        services().reportUnopenedPassword(*passwordFailure);
}

void TForm2::CheckBox1Click()
{
    const bool guest = CheckBox1->isChecked();
    Edit1->setEnabled(!guest);
    Edit2->setEnabled(!guest);
}

void TForm2::BitBtn1Click()
{
    // A password field nobody changed since the opening keeps the stored value: it may be one
    // this load could not open (a locked keyring), which the field shows as "".
    const bool passwordChanged = !passwordAtOpening_ || Edit2->text() != *passwordAtOpening_;
    forms::startDirSettings(services()).save(
        RetryState(), fields(), passwordChanged ? SettingsFile::PasswordSave::Write : SettingsFile::PasswordSave::KeepStored);
}

void TForm2::BitBtn2Click()
{
    // These texts predate FormShow's reload, so they can differ from what the file gave. Edit4,
    // the check boxes and fileOnly_ are outside the snapshot and keep what they hold.
    Edit3->setText(SavedServer);
    Edit2->setText(SavedPassword);
    Edit1->setText(SavedUser);
}

void TForm2::BitBtn3Click()
{
    // Changes widgets only: fileOnly_ keeps its switches, and the file stays as it is until OK.
    const ConnectionSettings defaults = config::defaultConnectionSettings();
    CheckBox1->setChecked(true);
    CheckBox2->setChecked(false);
    Edit1->setText(defaults.name);
    Edit2->setText(defaults.password);
    Edit3->setText(defaults.server);
    Edit4->setText(defaults.folder);
}
