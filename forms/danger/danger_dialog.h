#pragma once
// Unit5: the warning shown before a send when queued files have no description. The send run
// fills ListBox1 with their remote names and shows the dialog: mrYes continues (BitBtn1, Enter),
// mrNo cancels the send (BitBtn2, Escape), the close box gives mrCancel, which the run treats
// like continuing. Every showing plays the information sound.
#include "forms/common/modal_form.h"

class QLabel;
class QListWidget;
class QPushButton;

class TDanger : public TModalForm {
    Q_OBJECT
public:
    explicit TDanger(const ProgramServices& services, QWidget* parent = nullptr);

    QLabel* Label1;
    QListWidget* ListBox1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

protected:
    void FormShow() override;
};

extern TDanger* Danger;
