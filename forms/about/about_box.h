#pragma once
// Unit3: the About box with the product name, the version and the author credit. The credit is
// a link: a click asks the desktop to start a new mail message to the author and leaves the box
// open. OKButton (also Enter) and the close box close it.
#include "forms/common/modal_form.h"

class QLabel;
class QPushButton;
class TBevelPanel;
class TClickLabel;

class TAboutBox : public TModalForm {
    Q_OBJECT
public:
    explicit TAboutBox(const ProgramServices& services, QWidget* parent = nullptr);

    void Label2Click();

    // Each control's object name is its role, given in the comment after the colon.
    TBevelPanel* Panel1;      // infoPanel: the framed panel that holds the picture and texts
    QLabel* ProgramIcon;      // programIcon: the program's picture
    QLabel* ProductName;      // productNameLabel: the product name, bold and underlined
    QLabel* Version;          // versionLabel: "Версия " and the build's version
    QLabel* Label1;           // authorCaptionLabel: "Автор:", before the credit link
    TClickLabel* Label2;      // authorLink: the author credit; a click starts a mail to the author
    QPushButton* OKButton;    // okButton: closes the box
};

namespace forms {

// The address behind the credit link: "mailto:" and the author's contact address.
QString authorMailUrl();

} // namespace forms

extern TAboutBox* AboutBox;
