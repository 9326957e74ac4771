// The main window's layout and its creation, show and close handlers.
#include "forms/main/main_window.h"

#include "core/settings/settings_file.h"
#include "forms/about/about_box.h"
#include "forms/common/art.h"
#include "forms/common/error_box.h"
#include "forms/common/fixed_row_delegate.h"
#include "forms/common/fonts.h"
#include "forms/common/placed_widgets.h"
#include "forms/common/program_services.h"
#include "forms/main/string_grid.h"
#include "forms/settings/settings_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "build_constants.h"

// TERVASK_VERSION has to be a string literal, since the compiler joins it to the text before it.
const QString kMainWindowTitle = QStringLiteral("Tervask Uploader (by Dusker) v " TERVASK_VERSION);

TForm1* Form1 = nullptr;

namespace {

// The label gets the size of its first text and is in no layout, so a longer text set later needs
// setLabel() to be seen whole.
QLabel* makeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(parent);
    // File names, log lines and server texts are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Without a focus policy a click on the button leaves the keyboard focus where it was, and Tab
// passes it by.
QToolButton* makeGlyphButton(QWidget* parent, const QString& glyph, int left, int top)
{
    auto* button = new QToolButton(parent);
    button->setGeometry(left, top, 33, 33);
    button->setIcon(QIcon(glyph));
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* makeButton(QWidget* parent, const QString& text, const QRect& geometry, const QFont& font)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setFont(font);
    // Enter presses the focused button, as Space does.
    button->setAutoDefault(true);
    return button;
}

// A check box caption that wraps inside the given width, as Windows check boxes do.
QString wrapCaption(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Words are added until the next one would go past the width: if "one two" fits and "one
        // two three" does not, the result is "one two", a line break and "three". A single word
        // wider than the width is not broken; it gets a line of its own.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

// Centres a top-level window on the desktop of its screen.
void centreOnDesktop(QWidget* window)
{
    const QScreen* desktop = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!desktop)
        return;
    // The frame geometry is used because move() places a top-level window by its frame. On an
    // available area of 1920 by 1040 at (0, 0) a frame of 686 by 503 goes to (617, 268).
    QRect frame = window->frameGeometry();
    frame.moveCenter(desktop->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

// The order matters: the controls must exist before ProgressDisplay takes their pointers and
// before the handlers are connected, and FormCreate() works on the finished window.
TForm1::TForm1(const ProgramServices& services, Parts parts, QWidget* parent)
    : QWidget(parent), Queue(parts.queue), Servers(parts.servers), services_(services),
      transportFor_(std::move(parts.transportFor))
{
    Form1 = this;
    createControls();
    Progress = new ProgressDisplay({this, Label4, Label6, Label7, Bar, T}, kMainWindowTitle);
    // A run's progress is shown at the window's frame pace: taken from the run at each frame.
    Progress->takeProgressAtEachFrame([this] {
        // There may be no run when a frame comes, and then there is nothing to take.
        if (run_)
            run_->events().takeProgress();
    });
    wireHandlers();
    forms::guarded(services_, [this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // If a window made later has taken over Form1, its pointer is left alone.
    if (Form1 == this)
        Form1 = nullptr;
}

// Places all controls at fixed pixel positions. Each is a child of the window, which deletes it;
// among overlapping children the one made later lies on top, so the order of creation is part of
// the layout.
void TForm1::createControls()
{
    setWindowTitle(kMainWindowTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    // No layout moves the controls, so the window must not change size.
    setFixedSize(686, 503);
    setWindowIcon(forms::programIcon());
    QPalette pal = palette();
    // Only this window's palette changes; the automatic fill paints its background with the colour
    // set here.
    pal.setColor(QPalette::Window, pal.color(QPalette::Light));
    setPalette(pal);
    setAutoFillBackground(true);
    const QFont baseFont = forms::msSansSerifFont(11);
    setFont(baseFont);

    // Pictures, labels and glyph buttons first: later controls lie above them.
    Image1 = new QLabel(this);
    Image1->setPixmap(QPixmap(QStringLiteral(":/art/banner.jpg")));
    // The picture reaches from -3 to 809 and the window is 686 wide, so the rest is cut off at the
    // right edge.
    Image1->setGeometry(-3, 0, 812, 149);
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);

    Label1 = makeLabel(this, QStringLiteral("Лог:"), 8, 328);
    Label2 = makeLabel(this, QStringLiteral("Список файлов на отправку:"), 168, 72);
    Label3 = makeLabel(this, QString(), 8, 264);
    Label4 = makeLabel(this, QStringLiteral("Сорость передачи:"), 8, 312);
    SpeedButton1 = makeGlyphButton(this, QStringLiteral(":/art/up.png"), 648, 88);
    SpeedButton1->setEnabled(false);
    Button2 = makeGlyphButton(this, QStringLiteral(":/art/plus.png"), 648, 144);
    Button3 = makeGlyphButton(this, QStringLiteral(":/art/minus.png"), 648, 200);
    SpeedButton4 = makeGlyphButton(this, QStringLiteral(":/art/down.png"), 648, 256);
    SpeedButton4->setEnabled(false);
    Label5 = makeLabel(this, QString(), 8, 488);
    Label6 = makeLabel(this, QStringLiteral("Размер файла:"), 8, 280);
    Label7 = makeLabel(this, QStringLiteral("Передано:"), 8, 296);

    // The stop button shares its place with Button1, which is made later, is wider (168 to 681
    // against 168 to 641) and so covers it. Button1 has to be hidden for this one to be seen and
    // clicked.
    Button11 = makeButton(this, QStringLiteral("ПРЕРВАТЬ"), QRect(168, 296, 473, 41), forms::arialFont(20));
    Button11->hide();

    ListBox1 = new TLogList(this);
    ListBox1->setGeometry(8, 344, 673, 113);
    // The list measures one row and takes its size for the others, so the rows must all keep the
    // same height.
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new FixedRowDelegate(13, ListBox1));
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);

    QFont bold = baseFont;
    bold.setBold(true);
    Button4 = makeButton(this, QStringLiteral("НАСТРОЙКИ"), QRect(8, 208, 153, 25), bold);
    Button5 = makeButton(this, QStringLiteral("О ПРОГРАММЕ"), QRect(8, 240, 153, 25), bold);

    Bar = new QProgressBar(this);
    Bar->setGeometry(8, 464, 673, 17);
    Bar->setTextVisible(false);
    Bar->setRange(0, 100);
    Bar->setValue(0);

    Button1 = makeButton(this, QStringLiteral("ОТПРАВИТЬ"), QRect(168, 296, 513, 41), forms::arialFont(20));

    CheckBox2 = new QCheckBox(this);
    CheckBox2->setGeometry(8, 160, 153, 41);
    // The caption wraps at 133 of the 153 pixels, as the box to be ticked needs room beside it.
    CheckBox2->setText(wrapCaption(QStringLiteral("Повторять попытку подключения в случае неудачи."),
                                   baseFont, 153 - 20));

    SG = new TStringGrid(this);
    SG->setGeometry(168, 88, 473, 201);
    SG->setColumnCount(2);
    // The two columns take 448 of the grid's 473 pixels, which leaves 25 beside them.
    SG->setColumnWidth(0, 365);
    SG->setColumnWidth(1, 83);
    // The minimum first: Qt raises a default below the style's minimum.
    SG->verticalHeader()->setMinimumSectionSize(14);
    SG->verticalHeader()->setDefaultSectionSize(14);
    SG->horizontalHeader()->setFixedHeight(15);
    // The grid starts with one row and a current cell, although the queue is empty at that point.
    SG->setRowCount(1);
    SG->setCurrentCell(0, 0);

    PopupMenu2 = new QMenu(this);
    MenuItem5 = PopupMenu2->addAction(QStringLiteral("Удалить выделенные"));
    MenuItem6 = PopupMenu2->addAction(QStringLiteral("Удалить все"));

    T = new QTimer(this);
    T->setInterval(1000);

    // Object names by role, for tests, accessibility tools and whoever reads a widget tree.
    const std::initializer_list<std::pair<QObject*, const char*>> roles = {
        {this, "mainWindow"},           {Image1, "bannerImage"},        {Label1, "logCaption"},
        {Label2, "queueCaption"},       {Label3, "outcomeLabel"},       {Label4, "speedLabel"},
        {SpeedButton1, "moveUpButton"}, {Button2, "addButton"},         {Button3, "removeButton"},
        {SpeedButton4, "moveDownButton"}, {Label5, "lastLogLineLabel"}, {Label6, "fileSizeLabel"},
        {Label7, "sentAmountLabel"},    {Button11, "stopButton"},       {ListBox1, "logList"},
        {Button4, "settingsButton"},    {Button5, "aboutButton"},       {Bar, "progressBar"},
        {Button1, "sendButton"},        {CheckBox2, "retryCheckBox"},   {SG, "queueGrid"},
        {PopupMenu2, "queueMenu"},      {MenuItem5, "removeSelectedAction"},
        {MenuItem6, "removeAllAction"}, {T, "speedTimer"},
    };
    for (const auto& [control, role] : roles)
        control->setObjectName(QLatin1String(role));

    // The design's tab order: send, log, settings, about, (bar), stop, grid, retry.
    setTabOrder(Button1, ListBox1);
    // Each call puts its second control right after its first, so the chain has to be built from
    // front to back. Tab skips a control while it is hidden or disabled.
    setTabOrder(ListBox1, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button11);
    setTabOrder(Button11, SG);
    setTabOrder(SG, CheckBox2);
}

void TForm1::wireHandlers()
{
    // Turns a member function into a slot that runs it inside forms::guarded. The slot takes no
    // arguments, so the checked flag of clicked and triggered is dropped.
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { forms::guarded(services_, [this, method] { (this->*method)(); }); };
    };
    connect(Button1, &QPushButton::clicked, this, handler(&TForm1::Button1Click));
    connect(Button11, &QPushButton::clicked, this, handler(&TForm1::Button11Click));
    connect(Button2, &QToolButton::clicked, this, handler(&TForm1::Button2Click));
    connect(Button3, &QToolButton::clicked, this, handler(&TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, handler(&TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, handler(&TForm1::Button5Click));
    connect(SpeedButton1, &QToolButton::clicked, this, handler(&TForm1::SpeedButton1Click));
    connect(SpeedButton4, &QToolButton::clicked, this, handler(&TForm1::SpeedButton4Click));
    connect(MenuItem5, &QAction::triggered, this, handler(&TForm1::MenuItem5Click));
    connect(MenuItem6, &QAction::triggered, this, handler(&TForm1::N3Click));
    connect(SG, &TStringGrid::Click, this, handler(&TForm1::SGClick));
    connect(SG, &TStringGrid::DblClick, this, handler(&TForm1::SGDblClick));
    // The menu removes files as Button3 does, so it follows that button's state each time it
    // opens. popup() returns at once and the chosen action arrives through its own signal.
    connect(SG, &TStringGrid::PopupRequested, this, [this](const QPoint& at) {
        MenuItem5->setEnabled(Button3->isEnabled());
        MenuItem6->setEnabled(Button3->isEnabled());
        PopupMenu2->popup(at);
    });
    connect(T, &QTimer::timeout, this, handler(&TForm1::TTimer));
}

// Runs once, from the constructor. Without setAcceptDrops the window would get no drag or drop
// events at all.
void TForm1::FormCreate()
{
    SG->setHorizontalHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Размер (мб)")});
    Queue.clear();
    setAcceptDrops(true);
}

// Form2 must exist before the window is first shown, as its fields are filled here. A password
// that could not be opened is reported last, when the other settings are already in place.
void TForm1::FormShow()
{
    const SettingsFile::MainLoad loaded = forms::startDirSettings(services_).loadConnectionAndRepeat();
    CheckBox2->setChecked(loaded.repeat);
    Form2->setFields(loaded.connection);
    if (loaded.passwordFailure)
        services_.reportUnopenedPassword(*loaded.passwordFailure);
}

void TForm1::FormClose()
{
    // Only the repeat choice is written here; the connection fields are not.
    forms::startDirSettings(services_).saveRepeat(CheckBox2->isChecked());
}

void TForm1::Button4Click()
{
    // exec() returns when the dialog closes. Until then it is the active modal widget, so files
    // from later starts wait.
    Form2->exec();
}

void TForm1::Button5Click()
{
    AboutBox->exec();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can come again, for instance after the window was hidden. Loading a second time
    // would overwrite the repeat choice and the connection fields with what the file holds, and
    // centring would undo the user's placement.
    if (firstShow_) {
        firstShow_ = false;
        // The show event comes before the window is mapped, so it appears in its place at once.
        centreOnDesktop(this);
        forms::guarded(services_, [this] { FormShow(); });
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // closeAfterRun_ is set before the stop, so whatever Button11Click() sets off already sees it.
    // The event has to be ignored, because a close event that is left accepted closes the window.
    if (runActive_) {
        // Stop the run as the stop button does; the window closes once the run has ended
        // (connection closed, log saved).
        closeAfterRun_ = true;
        forms::guarded(services_, [this] { Button11Click(); });
        event->ignore();
        return;
    }
    // A settings file that cannot be written is reported; the program still ends.
    forms::guarded(services_, [this] { FormClose(); });
    event->accept();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag that is not accepted here leads to no drop. Any URL is enough at this point;
    // dropEvent() picks out the local files.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Web addresses and other URLs that name no local file are left out, so the list can end
        // up empty. On Windows C:/x/a.txt is passed on as C:\x\a.txt.
        if (url.isLocalFile())
            paths << QDir::toNativeSeparators(url.toLocalFile());
    }
    event->acceptProposedAction();
    forms::guarded(services_, [this, &paths] { DropFiles(paths); });
}

void TForm1::setLabel(QLabel* label, const QString& text)
{
    forms::growLabelToText(label, text);
}
