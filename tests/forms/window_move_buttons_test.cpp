// Which move buttons a click on the queue grid enables, by mouse and by keyboard, and what a
// right-click leaves alone.
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <vector>

namespace {

// Checks that the two move buttons follow the current row of the queue grid, and that the queue's
// selected item follows it too. Each test builds the windows, queues files through the add dialog,
// sends real mouse or key events and then reads back the buttons, the grid row and the queue
// index. Grid rows count from 1 and queue items from 0, so row 2 goes with item 1. The windows
// must exist before files are queued, and the files must be queued before a row is clicked.
class GridMoveButtons : public MainWindowFixture {
protected:
    void queueFiles(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << makeFile(QStringLiteral("item%1.bin").arg(i), i);
        // With a count of 0 the dialog is skipped, and the assertion below still proves that the
        // queue is empty.
        if (!paths.isEmpty())
            addThroughDialog(paths);
        ASSERT_EQ(form1->Queue.count(), count);
    }

    void expectMoveButtons(bool up, bool down) const
    {
        EXPECT_EQ(form1->SpeedButton1->isEnabled(), up) << "move up";
        EXPECT_EQ(form1->SpeedButton4->isEnabled(), down) << "move down";
    }

    void rightClickGridRow(int row)
    {
        TStringGrid* grid = form1->SG;
        // The model counts rows from 0: grid row 3 is model row 2.
        const QRect cell = grid->visualRect(grid->model()->index(row - 1, 0));
        ASSERT_TRUE(cell.isValid());
        QTest::mouseClick(grid->viewport(), Qt::RightButton, Qt::NoModifier, cell.center());
    }
};

// One click sequence and the state expected after its last click. The clicked rows count from 1,
// while the selected item is a queue index from 0, or -1 when nothing is selected.
struct ClickCase {
    const char* name;
    int items;
    std::vector<int> clickedRows;   // in this order
    bool duringRun;                 // the run disables the retry check box
    bool upEnabled;
    bool downEnabled;
    int selectedItem;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failure messages then show the case's name.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class GridMoveButtonsRule : public GridMoveButtons, public testing::WithParamInterface<ClickCase> {};

TEST_P(GridMoveButtonsRule, ClickAppliesTheEnablingRule)
{
    const ClickCase& c = GetParam();
    createWindows();
    queueFiles(c.items);
    // No transfer is started: the disabled check box alone stands for the run.
    if (c.duringRun)
        form1->CheckBox2->setEnabled(false);

    // Earlier clicks set a state that the last one must overturn: with rows 2 and 3 of three, row
    // 2 enables both buttons and row 3 then turns "down" off.
    for (int row : c.clickedRows)
        clickGridRow(row);

    expectMoveButtons(c.upEnabled, c.downEnabled);
    EXPECT_EQ(form1->Queue.selectedIndex(), c.selectedItem);
}

// Up needs a row above and down a row below: row 2 of 3 has both, the only row of 1 has neither.
// During a run both stay disabled, yet the click still selects item 1.
INSTANTIATE_TEST_SUITE_P(
    Clicks, GridMoveButtonsRule,
    testing::Values(ClickCase{"MiddleRow", 3, {2}, false, true, true, 1},
                    ClickCase{"FirstRowAfterMiddle", 3, {2, 1}, false, false, true, 0},
                    ClickCase{"LastRowAfterMiddle", 3, {2, 3}, false, true, false, 2},
                    ClickCase{"LastRowAfterFirst", 3, {1, 3}, false, true, false, 2},
                    ClickCase{"SingleItem", 1, {1}, false, false, false, 0},
                    ClickCase{"BlankRowOfEmptyQueue", 0, {1}, false, false, false, -1},
                    ClickCase{"MiddleRowDuringARun", 3, {2}, true, false, false, 1}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(GridMoveButtons, ItemLeftAloneByARemovalDisablesBothOnTheNextClick)
{
    createWindows();
    queueFiles(2);
    clickGridRow(2);
    expectMoveButtons(true, false);
    QTest::mouseClick(form1->Button3, Qt::LeftButton);
    ASSERT_EQ(form1->Queue.count(), 1);
    expectMoveButtons(true, false);   // removing leaves the buttons as they were

    // Only this click applies the rule again: row 1 of 1 has no neighbour, so "up", still enabled
    // from row 2 of 2, goes off.
    clickGridRow(1);

    expectMoveButtons(false, false);
}

TEST_F(GridMoveButtons, ArrowKeysMoveTheCurrentRowAndApplyTheRule)
{
    createWindows();
    queueFiles(3);
    clickGridRow(1);
    expectMoveButtons(false, true);

    struct Step {
        Qt::Key key;
        int row;
        bool up;
        bool down;
    };
    // The steps build on each other from row 1, visiting 2, 3, 2 and 1, so their order matters.
    const std::vector<Step> steps = {
        {Qt::Key_Down, 2, true, true},
        {Qt::Key_Down, 3, true, false},
        {Qt::Key_Up, 2, true, true},
        {Qt::Key_Up, 1, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        QTest::keyClick(form1->SG, step.key);
        EXPECT_EQ(form1->SG->Row(), step.row);
        EXPECT_EQ(form1->Queue.selectedIndex(), step.row - 1);
        expectMoveButtons(step.up, step.down);
    }
}

TEST_F(GridMoveButtons, RightClickMovesNeitherTheCurrentRowNorTheSelection)
{
    createWindows();
    queueFiles(3);
    clickGridRow(1);
    clickGridRow(2, Qt::ShiftModifier);
    ASSERT_EQ(form1->SG->SelectionRange(), std::make_pair(1, 2));
    ASSERT_EQ(form1->SG->Row(), 2);
    const bool upBefore = form1->SpeedButton1->isEnabled();
    const bool downBefore = form1->SpeedButton4->isEnabled();

    // Row 3 lies outside the selected rows 1 to 2, so a right-click that moved the row or the
    // selection would show.
    rightClickGridRow(3);
    EXPECT_TRUE(waitUntil([this] { return form1->PopupMenu2->isVisible(); }));
    form1->PopupMenu2->close();

    EXPECT_EQ(form1->SG->Row(), 2);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(1, 2));
    EXPECT_EQ(form1->SG->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(form1->Queue.selectedIndex(), 1);
    expectMoveButtons(upBefore, downBefore);
}

TEST_F(GridMoveButtons, ContextMenuKeyOpensThePopupWithoutMovingTheRow)
{
    createWindows();
    queueFiles(3);
    clickGridRow(3);
    form1->SG->setFocus();

    // What the platform sends for the context-menu key on the focused grid.
    const QPoint at = form1->SG->viewport()->rect().center();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, at, form1->SG->viewport()->mapToGlobal(at));
    QApplication::sendEvent(form1->SG, &key);

    EXPECT_TRUE(waitUntil([this] { return form1->PopupMenu2->isVisible(); }));
    form1->PopupMenu2->close();
    EXPECT_EQ(form1->SG->Row(), 3);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(3, 3));
}

// The grid knows no search by typing: only the arrow keys and their like move the current row.
TEST_F(GridMoveButtons, TypedCharactersDoNotMoveTheCurrentRow)
{
    createWindows();
    queueFiles(3);
    clickGridRow(1);

    // The queued file names all begin with "i" and their paths contain "/", so a search by typing
    // could find a match.
    QTest::keyClicks(form1->SG, QStringLiteral("/i"));

    EXPECT_EQ(form1->SG->Row(), 1);
    EXPECT_EQ(form1->Queue.selectedIndex(), 0);
    expectMoveButtons(false, true);
}

} // namespace
