/*
 * Builds the modal about box by hand: the constructor creates the widgets, places them at pixel
 * positions without a layout and wires the two controls. The OK button is bound to mrOk, while a
 * click on the author's name goes through Label2Click to the program services, which are asked to
 * open a mailto link. Qt's parent links own the widgets, so the box needs no cleanup code for
 * them.
 */
#include "forms/about/about_box.h"

#include "build_constants.h"
#include "forms/common/art.h"
#include "forms/common/bevel_panel.h"
#include "forms/common/click_label.h"
#include "forms/common/fonts.h"
#include "forms/common/placed_widgets.h"
#include "forms/common/program_services.h"

#include <QPushButton>
#include <QUrl>

TAboutBox* AboutBox = nullptr;

QString forms::authorMailUrl()
{
    return QStringLiteral("mailto:") + QString::fromUtf8(TERVASK_AUTHOR_MAIL);
}

TAboutBox::TAboutBox(const ProgramServices& services, QWidget* parent)
    : TModalForm(services, parent)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    setTitleBarButtons(false);
    setClientSize(298, 122);
    setFont(forms::msSansSerifFont(11));
    setBackground(Qt::white);

    Panel1 = new TBevelPanel(this);
    Panel1->setObjectName(QStringLiteral("infoPanel"));
    Panel1->setGeometry(8, 8, 281, 113);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("programIcon"));
    const QPixmap hamster = forms::artPixmap(QStringLiteral("hamster.jpg"));
    ProgramIcon->setPixmap(hamster);
    // The label takes the picture's own size, so the picture is neither scaled nor cut.
    ProgramIcon->setGeometry(8, 8, hamster.width(), hamster.height());

    ProductName = new QLabel(Panel1);
    ProductName->setObjectName(QStringLiteral("productNameLabel"));
    QFont productFont = forms::msSansSerifFont(13);
    productFont.setBold(true);
    productFont.setUnderline(true);
    ProductName->setFont(productFont);
    ProductName->setTextFormat(Qt::PlainText);
    ProductName->move(64, 8);
    forms::setLabelText(ProductName, QStringLiteral("Tervask FTP Uploader"));

    Version = forms::placeLabel(Panel1, QStringLiteral("Версия " TERVASK_VERSION), 64, 40);
    Version->setObjectName(QStringLiteral("versionLabel"));
    Label1 = forms::placeLabel(Panel1, QStringLiteral("Автор:"), 64, 64);
    Label1->setObjectName(QStringLiteral("authorCaptionLabel"));

    Label2 = new TClickLabel(Panel1);
    Label2->setObjectName(QStringLiteral("authorLink"));
    // With QLabel's default format, a name that looks like markup would be rendered as rich text.
    Label2->setTextFormat(Qt::PlainText);
    // Underlines a copy of the box's font, so the box's own font stays plain.
    QFont linkFont = font();
    linkFont.setUnderline(true);
    Label2->setFont(linkFont);
    QPalette linkPalette = Label2->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(linkPalette);
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->move(104, 64);
    forms::setLabelText(Label2, QString::fromUtf8(TERVASK_AUTHOR_NAME) + QStringLiteral(" aka Dusker"));
    // Passing this as the context object ends the connection with the box, so the lambda cannot
    // run on a destroyed one.
    connect(Label2, &TClickLabel::clicked, this, [this] { Label2Click(); });

    // The button is a child of the box, not of the panel, yet lies over it: it spans 92 to 117
    // down, the panel 8 to 121. Later siblings are stacked on top in Qt, so it must be created
    // after Panel1 or the panel would cover it.
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("okButton"));
    OKButton->setGeometry(111, 92, 75, 25);
    setDefaultButton(OKButton);
    bindButton(OKButton, mrOk);
    OKButton->setFocus();
}

void TAboutBox::Label2Click()
{
    // Whether a mail program took the address is not examined: the box stays open either way.
    services().openUrl(QUrl(forms::authorMailUrl()));
}
