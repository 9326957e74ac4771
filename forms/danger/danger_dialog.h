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

    // Each control's object name is its role, given in the comment after the colon.
    QLabel* Label1;           // warningLabel: the warning that the files below have no description
    QListWidget* ListBox1;    // undescribedList: the remote names of the undescribed files
    QLabel* Label2;           // deletionLabel: such files are likely to be deleted on the server
    QLabel* Label3;           // questionLabel: asks whether to go on with the send
    QPushButton* BitBtn1;     // continueButton: mrYes, the send goes on
    QPushButton* BitBtn2;     // cancelButton: mrNo, the send is cancelled

protected:
    void FormShow() override;
};

extern TDanger* Danger;
