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

    // Each control's object name is its role, given in the comment after the colon.
    QLabel* Label1;          // fileCaptionLabel: "Файл:", before Label2
    QLabel* Label2;          // localPathLabel: the item's local file path, read-only
    QLabel* Label5;          // remoteNameLabel: "Имя файла:", beside Edit2
    QLineEdit* Edit2;        // remoteNameEdit: the name the file gets on the server
    QLabel* Label3;          // folderLabel: "Папка для файла:", beside Edit1
    QLineEdit* Edit1;        // folderEdit: the server folder the file goes to
    QLabel* Label4;          // descriptionLabel: "Краткое описание файла:", above Memo1
    QPlainTextEdit* Memo1;   // descriptionMemo: the file's short description, several lines
    QPushButton* BitBtn1;    // okButton: closes with mrOk, the fields are taken
    QPushButton* BitBtn2;    // cancelButton: closes with mrCancel, the item stays as it was
};

extern TForm4* Form4;
