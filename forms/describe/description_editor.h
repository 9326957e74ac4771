#pragma once
// Unit4: the editor of one queue item's remote name, target folder and short description. The
// main window fills the fields, shows the dialog and, on mrOk, reads them back; the dialog has
// no logic of its own. OK: BitBtn1 or Enter in a one-line box; cancelled (mrCancel): BitBtn2,
// Escape or the close box. The description's lines are joined with CR LF, as the queue keeps it.
#include "forms/common/modal_form.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TForm4 : public TModalForm {
    Q_OBJECT
public:
    explicit TForm4(const ProgramServices& services, QWidget* parent = nullptr);

    // The memo's whole text with CR LF between its lines; no line break is added after the last
    // line, and the breaks the memo shows only for wrapping are not part of it.
    QString memoText() const;
    // Takes a text with CR LF line breaks.
    void setMemoText(const QString& text);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label5;
    QLineEdit* Edit2;
    QLabel* Label3;
    QLineEdit* Edit1;
    QLabel* Label4;
    QPlainTextEdit* Memo1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
};

extern TForm4* Form4;
