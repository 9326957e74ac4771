#include "forms/describe/description_editor.h"

#include "forms/common/art.h"
#include "forms/common/fonts.h"
#include "forms/common/placed_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

TForm4* Form4 = nullptr;

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

TForm4::TForm4(const ProgramServices& services, QWidget* parent)
    : TModalForm(services, parent)
{
    setObjectName(QStringLiteral("descriptionEditor"));
    setWindowTitle(QStringLiteral("Описание загружаемого файла"));
    setTitleBarButtons(true);
    setClientSize(426, 238);
    setFont(forms::msSansSerifFont(11));
    setBackground(palette().color(QPalette::Base));

    Label1 = forms::placeLabel(this, QStringLiteral("Файл:"), 8, 8);
    Label1->setObjectName(QStringLiteral("fileCaptionLabel"));
    Label2 = forms::placeLabel(this, QString(), 48, 8);
    Label2->setObjectName(QStringLiteral("localPathLabel"));
    // As wide as the rest of the window, so any path set later shows without resizing the
    // label; a longer one is cut off at the window's right edge.
    Label2->resize(426 - 48, Label1->height());
    Label5 = forms::placeLabel(this, QStringLiteral("Имя файла:"), 8, 32);
    Label5->setObjectName(QStringLiteral("remoteNameLabel"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("remoteNameEdit"));
    Edit2->setGeometry(104, 32, 313, 21);
    Label3 = forms::placeLabel(this, QStringLiteral("Папка для файла:"), 8, 64);
    Label3->setObjectName(QStringLiteral("folderLabel"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("folderEdit"));
    Edit1->setGeometry(104, 64, 313, 21);
    Label4 = forms::placeLabel(this, QStringLiteral("Краткое описание файла:"), 8, 96);

    Label4->setObjectName(QStringLiteral("descriptionLabel"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("descriptionMemo"));
    Memo1->setGeometry(8, 112, 409, 89);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control; Enter stays in the memo for a new line.
    Memo1->setTabChangesFocus(true);

    BitBtn1 = new QPushButton(forms::glyphIcon(QStringLiteral("ok.png")), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("okButton"));
    BitBtn1->setGeometry(8, 208, 201, 25);
    setDefaultButton(BitBtn1);
    bindButton(BitBtn1, mrOk);

    BitBtn2 = new QPushButton(forms::glyphIcon(QStringLiteral("cancel.png")), QStringLiteral("Отмена"),
                              this);
    BitBtn2->setObjectName(QStringLiteral("cancelButton"));
    BitBtn2->setGeometry(208, 208, 209, 25);
    setCancelButton(BitBtn2);
    bindButton(BitBtn2, mrCancel);

    setTabOrder(Edit1, Memo1);
    setTabOrder(Memo1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, Edit2);
    // The first opening starts in the folder box; later ones where the user left off.
    Edit1->setFocus();
}

QString TForm4::memoText() const
{
    // The raw text keeps characters such as the no-break space that toPlainText() would turn
    // into blanks; its paragraph separators are the typed line breaks.
    QString text = Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, kCrLf);
    text.replace(QChar::LineSeparator, kCrLf);
    return text;
}

void TForm4::setMemoText(const QString& text)
{
    QString plain = text;
    plain.replace(kCrLf, QStringLiteral("\n"));
    Memo1->setPlainText(plain);
}
