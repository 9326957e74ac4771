/*
 * Builds a fixed-size warning dialog with a file list and two buttons, leaving the list for the
 * caller to fill. The buttons carry only modal results; the base class closes the dialog with
 * them, and each opening resets the focus and plays a sound.
 */
#include "forms/danger/danger_dialog.h"

#include "forms/common/art.h"
#include "forms/common/fixed_row_delegate.h"
#include "forms/common/fonts.h"
#include "forms/common/placed_widgets.h"
#include "forms/common/program_services.h"
#include "forms/common/sound.h"

#include <QListWidget>
#include <QPushButton>

TDanger* Danger = nullptr;

TDanger::TDanger(const ProgramServices& services, QWidget* parent)
    : TModalForm(services, parent)
{
    setObjectName(QStringLiteral("dangerDialog"));
    setWindowTitle(QStringLiteral("Danger"));
    setTitleBarButtons(true);
    setClientSize(526, 258);
    // Set before the labels are placed, because placeLabel sizes each one at once in the font it
    // inherits from the dialog.
    setFont(forms::msSansSerifFont(11));
    setBackground(palette().color(QPalette::Light));

    Label1 = forms::placeLabel(this, QStringLiteral("Внимание! Следующие файлы не имеют описания:"), 112, 8);

    Label1->setObjectName(QStringLiteral("warningLabel"));

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("undescribedList"));
    ListBox1->setGeometry(8, 24, 505, 161);
    // The list is the delegate's parent and deletes it; setItemDelegate itself takes no ownership.
    ListBox1->setItemDelegate(new FixedRowDelegate(13, ListBox1));
    // Lets the view measure one item for all of them, which holds because the delegate gives every
    // row 13 pixels.
    ListBox1->setUniformItemSizes(true);

    // The texts keep their misspellings: they are the program's own words.
    Label2 = forms::placeLabel(this,
        QStringLiteral("Если в загрузите на FTP файлы без опсиания, они с высокой долей "
                       "вероятности будут удалены!"),
        16, 192);
    Label3 = forms::placeLabel(this, QStringLiteral("Вы уверены, что хотите продолжить загрузку???"),
                        120, 208);
    Label2->setObjectName(QStringLiteral("deletionLabel"));
    Label3->setObjectName(QStringLiteral("questionLabel"));

    BitBtn1 = new QPushButton(forms::glyphIcon(QStringLiteral("yes.png")),
                              QStringLiteral("ПРОДОЛЖИТЬ ЗГРУЗКУ"), this);
    BitBtn1->setObjectName(QStringLiteral("continueButton"));
    BitBtn1->setGeometry(8, 224, 257, 25);
    setDefaultButton(BitBtn1);
    // No handler is needed: the result alone makes the base class close the dialog.
    bindButton(BitBtn1, mrYes);

    BitBtn2 = new QPushButton(forms::glyphIcon(QStringLiteral("no.png")),
                              QStringLiteral("ОТМЕНИТЬ ЗАГРУЗКУ"), this);
    BitBtn2->setObjectName(QStringLiteral("cancelButton"));
    BitBtn2->setGeometry(264, 224, 257, 25);
    setCancelButton(BitBtn2);
    // Bound to mrNo rather than mrCancel, so the caller can tell this button and Escape from the
    // close box.
    bindButton(BitBtn2, mrNo);

    setTabOrder(ListBox1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
}

// Called from the base class's show event under guarded(), so a std::exception thrown here ends in
// the error box.
void TDanger::FormShow()
{
    // Every opening starts on the list, whichever button took the focus the last time.
    ListBox1->setFocus();
    services().playMessageSound(forms::MB_ICONINFORMATION_SOUND);
}
