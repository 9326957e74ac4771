#pragma once
// Unit2: the settings dialog. Its fields are the program's live connection settings: the main
// window fills them from the settings file at start, the send run reads them at each connection,
// and OK stores them, with the main window's retry check box, in "setup.ini" in the start
// directory.
// Each opening snapshots server, password and user name and reloads the file; Cancel (also
// Escape) puts the three snapshot texts back and writes nothing; the close box changes and
// writes nothing; Defaults resets the fields and keeps the dialog open. OK writes the password
// only when its field's text differs from the one the opening loaded (typing, Defaults and a
// guest run change it); otherwise the file keeps the stored value.
#include "core/settings/connection_settings.h"
#include "forms/common/modal_form.h"

#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm2 : public TModalForm {
    Q_OBJECT
public:
    explicit TForm2(const ProgramServices& services, QWidget* parent = nullptr);

    // The six fields as connection settings, and back. Setting CheckBox1 runs the guest-mode
    // rule only when its state changes. The switches that have no field ("passive", "utf8",
    // "fingerprint") are kept as the last setFields gave them.
    ConnectionSettings fields() const;
    void setFields(const ConnectionSettings& settings);

    void CheckBox1Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

    // The main window's retry check box, saved under "repeat" by OK.
    std::function<bool()> RetryState = [] { return false; };

    // The texts the three fields held when the dialog was last opened; Cancel restores them.
    QString SavedServer;
    QString SavedPassword;
    QString SavedUser;

    // Each control's object name is its role, given in the comment after the colon.
    QLabel* Label1;         // serverLabel: "Сервер:", beside Edit3
    QLabel* Label2;         // userNameLabel: "Имя пользователя:", beside Edit1
    QLabel* Label3;         // passwordLabel: "Пароль:", beside Edit2
    QLabel* Label4;         // folderLabel: "Папка:", beside Edit4
    QCheckBox* CheckBox1;   // guestCheckBox: guest log-in; on, it disables Edit1 and Edit2
    QLineEdit* Edit1;       // userNameEdit: the user name for a non-guest log-in
    QLineEdit* Edit2;       // passwordEdit: the password for a non-guest log-in, shown masked
    QLineEdit* Edit3;       // serverEdit: the server: host, host:port, [IPv6]:port or ftpes://...
    QPushButton* BitBtn1;   // okButton: stores the fields in the settings file and closes
    QPushButton* BitBtn2;   // cancelButton: puts back the opening's texts and closes
    QLineEdit* Edit4;       // folderEdit: the server folder the files go to
    QPushButton* BitBtn3;   // defaultsButton: resets every field, the dialog stays open
    QCheckBox* CheckBox2;   // skipSentCheckBox: never shown; skip items already sent

protected:
    void FormShow() override;

private:
    ConnectionSettings fileOnly_ = config::defaultConnectionSettings();
    // The password field's text right after the last opening loaded the file; nothing before
    // the first opening.
    std::optional<QString> passwordAtOpening_;
};

extern TForm2* Form2;
