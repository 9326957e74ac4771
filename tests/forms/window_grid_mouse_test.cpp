// What each mouse gesture on the queue grid does: which ones move the current row and the
// selection, which raise the grid's click event, which open the popup menu or the description
// editor. The header row takes part as a row.
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

// Where on the grid a gesture happens.
enum class Place { Row3, BelowTheLastRow, Header };

struct Gesture {
    const char* name;
    std::function<void(QWidget* surface, QPoint at, QPoint row3)> perform;
    Place place;
    int clicks;          // click events raised
    int rowAfter;        // current row afterwards (design numbering)
    bool popup;
    bool editor;         // the description editor opened, for the item of `rowAfter`
};

void PrintTo(const Gesture& c, std::ostream* os) { *os << c.name; }

class GridMouse : public MainWindowFixture, public testing::WithParamInterface<Gesture> {};

TEST_P(GridMouse, GestureActsAsOnAWindowsGrid)
{
    const Gesture& g = GetParam();
    createWindows();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 1), makeFile(QStringLiteral("b.bin"), 2),
                      makeFile(QStringLiteral("c.bin"), 3)});
    clickGridRow(2);
    ASSERT_EQ(form1->SG->Row(), 2);

    TStringGrid* grid = form1->SG;
    const QPoint row3 = grid->visualRect(grid->model()->index(2, 0)).center();
    QWidget* surface = grid->viewport();
    QPoint at = row3;
    if (g.place == Place::BelowTheLastRow) {
        at = QPoint(row3.x(), surface->height() - 10);
        ASSERT_FALSE(grid->indexAt(at).isValid());
    } else if (g.place == Place::Header) {
        surface = grid->horizontalHeader()->viewport();
        at = QPoint(40, surface->height() / 2);
    }
    QString editorFor;
    if (g.editor) {
        onNextModal([&](QWidget* modal) {
            if (modal == Form4)
                editorFor = Form4->Label2->text();
            modal->close();
        });
    }
    QSignalSpy clicks(grid, &TStringGrid::Click);
    // Both move buttons as a run leaves them: only a click event enables them again.
    form1->SpeedButton1->setEnabled(false);
    form1->SpeedButton4->setEnabled(false);

    g.perform(surface, at, row3);

    // The gesture's own effects first: a menu it opened is up by the time they show.
    waitUntil([&] { return clicks.count() == g.clicks && form1->SG->Row() == g.rowAfter; });
    EXPECT_EQ(g.popup, waitUntil([this] { return form1->PopupMenu2->isVisible(); },
                                 g.popup ? modal_helper::kDeadline : std::chrono::milliseconds(200)));
    form1->PopupMenu2->close();
    if (g.editor) {
        EXPECT_TRUE(waitUntil([&] { return !editorFor.isEmpty(); }));
    }
    EXPECT_EQ(editorFor, g.editor ? form1->Queue.item(g.rowAfter - 1).localPath : QString());
    EXPECT_EQ(clicks.count(), g.clicks);
    EXPECT_EQ(form1->SG->Row(), g.rowAfter);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(g.rowAfter, g.rowAfter));
    EXPECT_EQ(form1->Queue.selectedIndex(), g.rowAfter - 1);
    // Row 2 of three: a click event enables both.
    EXPECT_EQ(form1->SpeedButton1->isEnabled(), g.clicks > 0);
    EXPECT_EQ(form1->SpeedButton4->isEnabled(), g.clicks > 0 && g.rowAfter != 3);
}

const auto click = [](Qt::MouseButton button) {
    return [button](QWidget* surface, QPoint at, QPoint) { QTest::mouseClick(surface, button, {}, at); };
};

INSTANTIATE_TEST_SUITE_P(
    Gestures, GridMouse,
    testing::Values(
        Gesture{"LeftClickOnARow", click(Qt::LeftButton), Place::Row3, 1, 3, false, false},
        Gesture{"LeftPressBelowTheLastRowAndRelease", click(Qt::LeftButton), Place::BelowTheLastRow, 0, 2,
                false, false},
        Gesture{"LeftPressBelowTheLastRowDraggedOntoARow",
                [](QWidget* surface, QPoint at, QPoint row3) {
                    QTest::mousePress(surface, Qt::LeftButton, {}, at);
                    QTest::mouseMove(surface, row3);
                    QTest::mouseRelease(surface, Qt::LeftButton, {}, row3);
                },
                Place::BelowTheLastRow, 0, 2, false, false},
        Gesture{"MiddleClickOnARow", click(Qt::MiddleButton), Place::Row3, 0, 2, false, false},
        Gesture{"RightClickOnARow", click(Qt::RightButton), Place::Row3, 0, 2, true, false},
        Gesture{"RightClickOnTheHeader", click(Qt::RightButton), Place::Header, 0, 2, true, false},
        Gesture{"DoubleClickOnTheHeader",
                [](QWidget* surface, QPoint at, QPoint) { QTest::mouseDClick(surface, Qt::LeftButton, {}, at); },
                Place::Header, 0, 2, false, true},
        Gesture{"LeftClickOnTheHeader", click(Qt::LeftButton), Place::Header, 0, 2, false, false}),
    [](const testing::TestParamInfo<Gesture>& info) { return std::string(info.param.name); });

// A middle click does not move the rows that "Удалить выделенные" removes.
class GridMiddleClick : public MainWindowFixture {};

TEST_F(GridMiddleClick, LeavesTheRowsTheRemoveEntryRemoves)
{
    createWindows();
    const QString a = makeFile(QStringLiteral("a.bin"), 1);
    const QString b = makeFile(QStringLiteral("b.bin"), 2);
    const QString c = makeFile(QStringLiteral("c.bin"), 3);
    addThroughDialog({a, b, c});
    clickGridRow(1);
    TStringGrid* grid = form1->SG;
    QTest::mouseClick(grid->viewport(), Qt::MiddleButton, {},
                      grid->visualRect(grid->model()->index(2, 0)).center());

    form1->MenuItem5->trigger();

    ASSERT_EQ(form1->Queue.count(), 2);
    EXPECT_EQ(form1->Queue.item(0).localPath, b);
    EXPECT_EQ(form1->Queue.item(1).localPath, c);
}

} // namespace
