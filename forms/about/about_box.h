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

    TBevelPanel* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Label1;
    TClickLabel* Label2;
    QPushButton* OKButton;
};

namespace forms {

// The address behind the credit link: "mailto:" and the author's contact address.
QString authorMailUrl();

} // namespace forms

extern TAboutBox* AboutBox;
