// Moving and removing queue items through the buttons beside the grid and its popup menu.
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace {

// Fills the queue with files, clicks the window's real buttons, grid rows and popup entries, and
// compares what the queue and the grid hold afterwards with what they held before. A test creates
// the windows first, then queues items through queueLettered, takes a snapshot, acts, and expects
// the new snapshot to equal a pick from the old one. Grid row numbers count from 1 below the
// header, while queue indexes and the positions given to pick count from 0, so grid row 2 is queue
// item 1.
class QueueEditing : public MainWindowFixture {
protected:
    // Queues files A, B, C, ... each with texts of its own, so an item that lost or swapped a
    // value shows it.
    void queueLettered(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << makeFile(QStringLiteral("%1.bin").arg(QChar('A' + i)), i);
        // A count of 0 leaves the add dialog unopened, so the blank-row cases start from the grid
        // as createWindows left it.
        if (!paths.isEmpty())
            addThroughDialog(paths);
        // The loop below indexes both the queue and paths up to count. A failed ASSERT returns
        // from this helper and skips that loop, but the calling test still goes on.
        ASSERT_EQ(form1->Queue.count(), count);
        for (int i = 0; i < count; ++i) {
            const QString letter(QChar('A' + i));
            // The description holds a line break, so a move or removal that mangled multi-line
            // text would show in the snapshot.
            form1->Queue.replaceTexts(i, paths[i], QStringLiteral("folder ") + letter,
                                      QStringLiteral("remote-") + letter,
                                      QStringLiteral("about ") + letter + QStringLiteral("\r\nmore"));
        }
    }

    // Every value of every item, one entry per item.
    QStringList snapshot() const
    {
        QStringList items;
        for (int i = 0; i < form1->Queue.count(); ++i) {
            const QueueItem& item = form1->Queue.item(i);
            // One joined string per item lets a whole item be compared and picked by position.
            // Item B, once marked sent, ends in "|sent|folder B|remote-B|about B", a line break
            // and "more".
            items << QStringList{item.localPath, item.sent ? QStringLiteral("sent") : QStringLiteral("-"),
                                 item.folder, item.remoteName, item.description}
                         .join(QLatin1Char('|'));
        }
        return items;
    }

    // Builds an expected list from former positions: {1, 0, 2} turns A, B, C into B, A, C.
    // Positions left out stand for removed items, so {0, 3} of four gives A, D. The positions must
    // exist in items, as they are not checked.
    static QStringList pick(const QStringList& items, const std::vector<int>& order)
    {
        QStringList picked;
        for (int i : order)
            picked << items[i];
        return picked;
    }

    // Keeps the part of each grid row before the first '|' and drops the size text, so the paths
    // used here must not contain that character.
    QStringList gridPaths() const
    {
        QStringList paths;
        for (const QString& row : gridRows())
            paths << row.section(QLatin1Char('|'), 0, 0);
        return paths;
    }

    void expectMoveButtons(bool up, bool down) const
    {
        EXPECT_EQ(form1->SpeedButton1->isEnabled(), up) << "move up";
        EXPECT_EQ(form1->SpeedButton4->isEnabled(), down) << "move down";
    }

    // Opens the grid's popup menu with a right-click on a row, as the user does.
    void openPopupOnRow(int row)
    {
        TStringGrid* grid = form1->SG;
        // Qt's model does not count the header as a row, so grid row 1 is model row 0.
        const QRect cell = grid->visualRect(grid->model()->index(row - 1, 0));
        ASSERT_TRUE(cell.isValid());
        // visualRect answers in viewport coordinates, so the click must go to the viewport and not
        // to the grid widget itself.
        QTest::mouseClick(grid->viewport(), Qt::RightButton, Qt::NoModifier, cell.center());
        ASSERT_TRUE(waitUntil([this] { return form1->PopupMenu2->isVisible(); }));
    }

    // Clicks the entry at its place on screen instead of triggering the action, so the menu itself
    // takes part in the test. The menu must already be open, which openPopupOnRow sees to.
    void chooseFromPopup(QAction* entry)
    {
        const QRect place = form1->PopupMenu2->actionGeometry(entry);
        ASSERT_TRUE(place.isValid());
        QTest::mouseClick(form1->PopupMenu2, Qt::LeftButton, Qt::NoModifier, place.center());
        EXPECT_TRUE(waitUntil([this] { return !form1->PopupMenu2->isVisible(); }));
    }
};

// clickedRow and currentRow are grid rows from 1, while order holds queue positions from 0.
struct MoveCase {
    const char* name;
    int clickedRow;
    bool up;                  // the move-up button, else move-down
    std::vector<int> order;   // the items' former positions, in their new order
    int currentRow;
    bool upEnabled;
    bool downEnabled;
};

// GoogleTest finds this by the argument's type and prints the case's name in failure messages
// instead of its raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class QueueEditingMove : public QueueEditing, public testing::WithParamInterface<MoveCase> {};

TEST_P(QueueEditingMove, ItemTravelsWithAllItsValuesAndItsSentMark)
{
    const MoveCase& c = GetParam();
    createWindows();
    queueLettered(3);
    form1->Queue.setSent(1, true);   // B takes part in every move below
    // Taken after the sent mark is set, so the mark belongs to the values that must travel with B.
    const QStringList before = snapshot();
    const QStringList gridBefore = gridPaths();
    clickGridRow(c.clickedRow);

    QTest::mouseClick(c.up ? form1->SpeedButton1 : form1->SpeedButton4, Qt::LeftButton);

    EXPECT_EQ(snapshot(), pick(before, c.order));
    EXPECT_EQ(gridPaths(), pick(gridBefore, c.order));
    // The selection follows the moved item: B moved up from row 2 must end as current row 1,
    // selected range (1, 1) and queue index 0.
    EXPECT_EQ(form1->SG->Row(), c.currentRow);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(c.currentRow, c.currentRow));
    EXPECT_EQ(form1->Queue.selectedIndex(), c.currentRow - 1);
    expectMoveButtons(c.upEnabled, c.downEnabled);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

// The last two cases give the same order, A, C, B, but differ in what is current. Moving B down
// leaves row 3 current with nothing below it, so move-down is off; moving C up leaves row 2
// current with neighbours on both sides, so both buttons are on.
INSTANTIATE_TEST_SUITE_P(
    Moves, QueueEditingMove,
    testing::Values(MoveCase{"UpFromRowTwo", 2, true, {1, 0, 2}, 1, false, true},
                    MoveCase{"DownFromRowOne", 1, false, {1, 0, 2}, 2, true, true},
                    MoveCase{"DownFromRowTwo", 2, false, {0, 2, 1}, 3, true, false},
                    MoveCase{"UpFromRowThree", 3, true, {0, 2, 1}, 2, true, true}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

struct RemoveCase {
    const char* name;
    int items;
    int clickedRow;       // the click that starts the selection
    int shiftClickedRow;  // the shift-click that extends it (the same row: no shift-click)
    int popupRow;         // 0: the remove button; else the popup menu opened on this row
    // Former queue positions, from 0, of the items that stay; empty when nothing is left.
    std::vector<int> remaining;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class QueueEditingRemove : public QueueEditing, public testing::WithParamInterface<RemoveCase> {};

TEST_P(QueueEditingRemove, SelectedRowsGoAndTheRestKeepTheirValues)
{
    const RemoveCase& c = GetParam();
    createWindows();
    queueLettered(c.items);
    clickGridRow(c.clickedRow);
    if (c.shiftClickedRow != c.clickedRow)
        clickGridRow(c.shiftClickedRow, Qt::ShiftModifier);
    // The range comes back as top and bottom row whichever way it was drawn: a click on 3 and a
    // shift-click on 2 still give (2, 3).
    ASSERT_EQ(form1->SG->SelectionRange(),
              std::make_pair(std::min(c.clickedRow, c.shiftClickedRow),
                             std::max(c.clickedRow, c.shiftClickedRow)));
    const QStringList before = snapshot();
    // Read after the selecting clicks, because a removal is expected to leave the move buttons as
    // those clicks set them.
    const bool upBefore = form1->SpeedButton1->isEnabled();
    const bool downBefore = form1->SpeedButton4->isEnabled();

    if (c.popupRow == 0) {
        QTest::mouseClick(form1->Button3, Qt::LeftButton);
    } else {
        openPopupOnRow(c.popupRow);
        chooseFromPopup(form1->MenuItem5);
    }

    EXPECT_EQ(snapshot(), pick(before, c.remaining));
    // An empty queue still shows one blank row, so the number of grid rows cannot be compared with
    // the zero items remaining.
    if (c.remaining.empty()) {
        EXPECT_EQ(gridRows(), QStringList{QStringLiteral("|")});
    } else {
        EXPECT_EQ(gridRows().size(), static_cast<int>(c.remaining.size()));
    }
    expectMoveButtons(upBefore, downBefore);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

// The two blank-row cases click row 1 of a queue without items; removing there must change nothing
// and raise no error box.
INSTANTIATE_TEST_SUITE_P(
    Removals, QueueEditingRemove,
    testing::Values(RemoveCase{"RowsTwoAndThreeOfFour", 4, 2, 3, 0, {0, 3}},
                    RemoveCase{"RowsThreeUpToTwoOfFour", 4, 3, 2, 0, {0, 3}},
                    // The right-click on row 4 must not make row 4 part of what goes.
                    RemoveCase{"RowsTwoAndThreeOfFourFromThePopupOverRowFour", 4, 2, 3, 4, {0, 3}},
                    RemoveCase{"EveryRow", 4, 1, 4, 0, {}},
                    RemoveCase{"LastRowOnly", 3, 3, 3, 0, {0, 1}},
                    RemoveCase{"BlankRowOfEmptyQueue", 0, 1, 1, 0, {}},
                    RemoveCase{"BlankRowOfEmptyQueueFromThePopup", 0, 1, 1, 1, {}}),
    [](const testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// One row of three is selected, so an entry that heeded the selection would leave two items
// behind.
TEST_F(QueueEditing, RemoveAllEmptiesTheQueueAndDisablesBothMoveButtons)
{
    createWindows();
    queueLettered(3);
    clickGridRow(2);
    // Both buttons must be on beforehand, or the check that they end up disabled would prove
    // nothing.
    expectMoveButtons(true, true);

    openPopupOnRow(2);
    chooseFromPopup(form1->MenuItem6);

    EXPECT_EQ(form1->Queue.count(), 0);
    EXPECT_EQ(gridRows(), QStringList{QStringLiteral("|")});
    expectMoveButtons(false, false);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

// Removing rows 2 and 3 leaves A alone in row 1 with move-up still enabled. Pressing it finds no
// item above and must neither change the queue nor raise an error.
TEST_F(QueueEditing, MoveButtonsStillEnabledAfterARemovalChangeNothing)
{
    createWindows();
    queueLettered(3);
    clickGridRow(2);
    clickGridRow(3, Qt::ShiftModifier);
    QTest::mouseClick(form1->Button3, Qt::LeftButton);
    const QStringList onlyA = snapshot();
    ASSERT_EQ(onlyA.size(), 1);
    ASSERT_EQ(form1->SG->Row(), 1);
    ASSERT_TRUE(form1->SpeedButton1->isEnabled());   // left so by the click on row 3

    QTest::mouseClick(form1->SpeedButton1, Qt::LeftButton);

    EXPECT_EQ(snapshot(), onlyA);
    EXPECT_EQ(gridRows().size(), 1);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

// The entries are expected to match Button3's state each time the menu is opened here, so the test
// switches the button directly and opens the menu again after the change.
TEST_F(QueueEditing, PopupEntriesFollowTheRemoveButton)
{
    createWindows();
    queueLettered(2);
    clickGridRow(1);
    const QStringList before = snapshot();

    form1->Button3->setEnabled(false);   // as a send run does
    openPopupOnRow(1);
    EXPECT_FALSE(form1->MenuItem5->isEnabled());
    EXPECT_FALSE(form1->MenuItem6->isEnabled());
    // A click on the disabled entry must not empty the queue. The menu is closed explicitly
    // afterwards, as such a click need not close it.
    QTest::mouseClick(form1->PopupMenu2, Qt::LeftButton, Qt::NoModifier,
                      form1->PopupMenu2->actionGeometry(form1->MenuItem6).center());
    form1->PopupMenu2->close();
    EXPECT_EQ(snapshot(), before);

    form1->Button3->setEnabled(true);   // as the end of the run does
    openPopupOnRow(1);
    EXPECT_TRUE(form1->MenuItem5->isEnabled());
    EXPECT_TRUE(form1->MenuItem6->isEnabled());
    form1->PopupMenu2->close();
    EXPECT_EQ(snapshot(), before);
}

} // namespace
