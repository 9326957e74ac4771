// How the main window looks at start and what its labels and log list show: the window's place
// on the desktop, the log's row height, and outside texts shown as they are.
#include "forms/main_window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTest>

#include <functional>
#include <vector>

namespace {

class WindowLook : public MainWindowFixture {};

TEST_F(WindowLook, CentredOnTheDesktopWhenFirstShownAndKeptWhereMovedAfterwards)
{
    createWindows();
    const QRect desktop = form1->screen()->availableGeometry();
    const QPoint offset = form1->frameGeometry().center() - desktop.center();
    EXPECT_LE(offset.manhattanLength(), 1) << "window at " << form1->frameGeometry().x() << ","
                                           << form1->frameGeometry().y();

    const QPoint moved = desktop.topLeft() + QPoint(5, 7);
    form1->move(moved);
    form1->hide();
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1));
    EXPECT_EQ(form1->pos(), moved);
}

// Each control is found by the object name that says its role, and it is the design-named member.
TEST_F(WindowLook, ControlsAreFoundByTheirRoles)
{
    createWindows();
    const std::vector<std::pair<const char*, const QObject*>> roles = {
        {"bannerImage", form1->Image1},        {"logCaption", form1->Label1},
        {"queueCaption", form1->Label2},       {"outcomeLabel", form1->Label3},
        {"speedLabel", form1->Label4},         {"moveUpButton", form1->SpeedButton1},
        {"addButton", form1->Button2},         {"removeButton", form1->Button3},
        {"moveDownButton", form1->SpeedButton4}, {"lastLogLineLabel", form1->Label5},
        {"fileSizeLabel", form1->Label6},      {"sentAmountLabel", form1->Label7},
        {"stopButton", form1->Button11},       {"logList", form1->ListBox1},
        {"settingsButton", form1->Button4},    {"aboutButton", form1->Button5},
        {"progressBar", form1->Bar},           {"sendButton", form1->Button1},
        {"retryCheckBox", form1->CheckBox2},   {"queueGrid", form1->SG},
        {"queueMenu", form1->PopupMenu2},      {"removeSelectedAction", form1->MenuItem5},
        {"removeAllAction", form1->MenuItem6}, {"speedTimer", form1->T},
    };
    EXPECT_EQ(form1->objectName(), QStringLiteral("mainWindow"));
    for (const auto& [role, member] : roles)
        EXPECT_EQ(form1->findChild<QObject*>(QLatin1String(role)), member) << role;
}

// The log's rows are 13 pixels high whatever font the list gets: the design's 11-pixel font or a
// taller one where the design's font is missing.
class WindowLogRows : public MainWindowFixture, public testing::WithParamInterface<int> {};

TEST_P(WindowLogRows, AreThirteenPixelsHigh)
{
    createWindows();
    QListWidget* log = form1->ListBox1;
    QFont font = log->font();
    font.setPixelSize(GetParam());
    log->setFont(font);
    for (int i = 0; i < 12; ++i)
        form1->LogStatus(QStringLiteral("Строка журнала %1").arg(i));
    for (int i = 0; i < 3; ++i) {
        const QRect row = log->visualItemRect(log->item(i));
        EXPECT_EQ(row.height(), 13) << "row " << i;
        EXPECT_EQ(row.top(), log->visualItemRect(log->item(0)).top() + 13 * i) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FontPixelHeights, WindowLogRows, testing::Values(11, 16));

// Labels that show file names, log lines or server texts show them as they are: markup in
// such a text is text, not formatting.
struct OutsideTextLabel {
    const char* name;
    std::function<QLabel*(TForm1&, const QString&)> show;   // puts the text there as the program does
};

void PrintTo(const OutsideTextLabel& c, std::ostream* os) { *os << c.name; }

class WindowLabelText : public MainWindowFixture, public testing::WithParamInterface<OutsideTextLabel> {};

TEST_P(WindowLabelText, ShowsMarkupAsPlainCharacters)
{
    createWindows();
    for (const QString& text : {QStringLiteral("<i>x</i>.bin"), QStringLiteral("550 a &lt; b <b>c</b>")}) {
        QLabel* label = GetParam().show(*form1, text);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        // A label beside it that shows the same characters as plain text takes the same room.
        QLabel plain(label->parentWidget());
        plain.setTextFormat(Qt::PlainText);
        plain.setFont(label->font());
        plain.setText(text);
        EXPECT_EQ(label->sizeHint(), plain.sizeHint()) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Labels, WindowLabelText,
    testing::Values(
        // The last log line: a failure message carries the server's own text.
        OutsideTextLabel{"LastLogLine",
                         [](TForm1& f, const QString& text) {
                             f.LogStatus(text);
                             return f.Label5;
                         }},
        // The outcome label shows the name of the file in transfer.
        OutsideTextLabel{"FileInTransfer",
                         [](TForm1& f, const QString& text) {
                             f.Label3->setText(text);
                             return f.Label3;
                         }},
        OutsideTextLabel{"DescriptionEditorPath",
                         [](TForm1&, const QString& text) {
                             Form4->Label2->setText(text);
                             return Form4->Label2;
                         }}),
    [](const testing::TestParamInfo<OutsideTextLabel>& info) { return std::string(info.param.name); });

} // namespace
