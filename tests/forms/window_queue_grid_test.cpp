// Adding files through the add button and what the queue grid shows for them: rows, size texts,
// and a queued file that can no longer be read.
#include "forms/main_window_fixture.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QTest>
#include <QToolButton>

namespace {

// Size texts carry the decimal comma of the target systems; the locale is put back afterwards.
class RussianLocale {
public:
    // previous_ is initialised before this body runs, and a default-constructed QLocale takes the
    // current default, so it holds the old locale by the time the new one is set.
    RussianLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    // Runs as well when a failed ASSERT ends a test early, so the Russian default does not leak
    // into later tests.
    ~RussianLocale() { QLocale::setDefault(previous_); }
    // A copy would put the old locale back at its own destruction, while the original may still be
    // in use.
    RussianLocale(const RussianLocale&) = delete;
    RussianLocale& operator=(const RussianLocale&) = delete;

private:
    QLocale previous_;
};

class QueueGridWindow : public MainWindowFixture {
protected:
    // A column without a header item gives an empty string, so the comparison fails instead of the
    // test crashing on a null pointer.
    QString headerText(int column) const
    {
        const QTableWidgetItem* header = form1->SG->horizontalHeaderItem(column);
        return header ? header->text() : QString();
    }

    // As a member of the fixture it is in force before SetUp creates anything and stays so until
    // TearDown has finished.
    RussianLocale locale;
};

// gridRows joins path and size text with '|', so a row with both cells empty reads as the bare
// separator.
const QString kBlankRow = QStringLiteral("|");

TEST_F(QueueGridWindow, FirstFileReplacesTheBlankRow)
{
    createWindows();
    EXPECT_EQ(gridRows(), QStringList{kBlankRow});
    const QString a = makeFile(QStringLiteral("a.bin"), 1048576);

    addThroughDialog({a});

    // 1048576 bytes are exactly one mebibyte, and a whole number is shown without decimals.
    EXPECT_EQ(gridRows(), QStringList{a + QStringLiteral("|1")});
    EXPECT_EQ(form1->SG->RowCount(), 2);   // the header and the file's row
    EXPECT_EQ(headerText(0), QStringLiteral("Имя файла"));
    EXPECT_EQ(headerText(1), QStringLiteral("Размер (мб)"));
}

// Files are added in two batches so that appending is tested as well as order. The names cover
// Cyrillic letters, a space and a missing extension.
TEST_F(QueueGridWindow, ThreeFilesAddedToTwoKeepTheDialogsOrderWithOwnNamesAndPlaceholders)
{
    createWindows();
    const QString a = makeFile(QStringLiteral("a.bin"), 0);
    const QString b = makeFile(QStringLiteral("b.bin"), 1048576);
    const QString c = makeFile(QStringLiteral("третий.txt"), 1572864);
    const QString d = makeFile(QStringLiteral("d e.dat"), 0);
    const QString e = makeFile(QStringLiteral("e"), 3145729);
    addThroughDialog({a, b});

    addThroughDialog({c, d, e});

    EXPECT_EQ(openDialogShown, 2);
    EXPECT_EQ(gridRows(),
              (QStringList{a + QStringLiteral("|0"), b + QStringLiteral("|1"),
                           c + QStringLiteral("|1,5"), d + QStringLiteral("|0"),
                           e + QStringLiteral("|3,000")}));
    ASSERT_EQ(form1->Queue.count(), 5);
    const QStringList newNames = {QStringLiteral("третий.txt"), QStringLiteral("d e.dat"),
                                  QStringLiteral("e")};
    // Items 0 and 1 came from the first dialog, so the new names start at item 2. The remote name
    // is the file's name without its folder; folder and description start with fixed placeholder
    // texts.
    for (int i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QueueItem& item = form1->Queue.item(i);
        EXPECT_EQ(item.remoteName, newNames[i - 2]);
        EXPECT_EQ(item.folder, QStringLiteral("папка для программы"));
        EXPECT_EQ(item.description, QStringLiteral("КРАТКОЕ описание файлы"));
        EXPECT_FALSE(item.sent);
    }
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

// An empty list stands for a cancelled dialog. The file grows from one to three mebibytes in
// between, so a size text going from 1 to 3 shows that the refresh ran although nothing was added.
TEST_F(QueueGridWindow, CancellingTheDialogKeepsTheQueueButStillRefreshes)
{
    createWindows();
    const QString a = makeFile(QStringLiteral("a.bin"), 1048576);
    addThroughDialog({a});
    makeFile(QStringLiteral("a.bin"), 3 * 1048576);   // grown since the last refresh

    addThroughDialog({});

    EXPECT_EQ(openDialogShown, 2);
    EXPECT_EQ(form1->Queue.count(), 1);
    EXPECT_EQ(gridRows(), QStringList{a + QStringLiteral("|3")});
}

TEST_F(QueueGridWindow, RemovingTheLastItemLeavesOneBlankRowUnderTheUnchangedHeader)
{
    createWindows();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 1048576)});
    clickGridRow(1);

    QTest::mouseClick(form1->Button3, Qt::LeftButton);

    EXPECT_EQ(form1->Queue.count(), 0);
    EXPECT_EQ(gridRows(), QStringList{kBlankRow});
    // The count is the same as with one file queued: the header plus one row, now blank.
    EXPECT_EQ(form1->SG->RowCount(), 2);
    EXPECT_EQ(headerText(0), QStringLiteral("Имя файла"));
    EXPECT_EQ(headerText(1), QStringLiteral("Размер (мб)"));
}

// Clicking row 1 and shift-clicking row 2 selects (1, 2) with row 2 current. The fourth file makes
// the grid grow, which must reduce the selection to the current row, (2, 2) or queue index 1, and
// leave the move buttons as they were.
TEST_F(QueueGridWindow, RefreshThatAddsRowsShrinksTheSelectionWithoutRaisingTheClick)
{
    createWindows();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 1), makeFile(QStringLiteral("b.bin"), 2),
                      makeFile(QStringLiteral("c.bin"), 3)});
    clickGridRow(1);
    clickGridRow(2, Qt::ShiftModifier);
    ASSERT_EQ(form1->SG->SelectionRange(), std::make_pair(1, 2));
    const bool upBefore = form1->SpeedButton1->isEnabled();
    const bool downBefore = form1->SpeedButton4->isEnabled();

    addThroughDialog({makeFile(QStringLiteral("d.bin"), 4)});

    EXPECT_EQ(form1->SG->Row(), 2);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(2, 2));
    EXPECT_EQ(form1->Queue.selectedIndex(), 1);
    EXPECT_EQ(form1->SpeedButton1->isEnabled(), upBefore);
    EXPECT_EQ(form1->SpeedButton4->isEnabled(), downBefore);
}

// The counterpart to the test above: the cancelled dialog refreshes the same three rows, so the
// grid is not resized and the range (1, 2) must survive.
TEST_F(QueueGridWindow, RefreshThatKeepsTheRowCountKeepsTheSelection)
{
    createWindows();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 1), makeFile(QStringLiteral("b.bin"), 2),
                      makeFile(QStringLiteral("c.bin"), 3)});
    clickGridRow(1);
    clickGridRow(2, Qt::ShiftModifier);

    addThroughDialog({});

    EXPECT_EQ(form1->SG->Row(), 2);
    EXPECT_EQ(form1->SG->SelectionRange(), std::make_pair(1, 2));
}

TEST_F(QueueGridWindow, RowsAreFourteenPixelsHigh)
{
    createWindows();
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 1), makeFile(QStringLiteral("b.bin"), 2)});

    // Qt's rowCount() leaves out the header that RowCount() includes, so this loop starts at the
    // first file's row.
    for (int row = 0; row < form1->SG->rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form1->SG->rowHeight(row), 14);
    }
}

// The cell shows the path cut off at its right edge, not shortened with an ellipsis.
TEST_F(QueueGridWindow, LongPathIsCutAtTheCellEdgeNotElided)
{
    createWindows();
    // A hundred characters in the folder name and again in the file name make the path wide, while
    // each part stays within the usual file name limits.
    const QString folder = filesDir.filePath(QString(100, QLatin1Char('x')));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = makeFile(QString(100, QLatin1Char('x')) + QStringLiteral("/long.bin"), 1);
    addThroughDialog({path});
    // A path that fitted the column would be shown whole under either setting, so the test needs
    // this to hold first.
    ASSERT_GT(form1->SG->fontMetrics().horizontalAdvance(path), form1->SG->columnWidth(0));

    // The cell keeps the full path as its text; the cut happens when it is painted, which is why
    // the elide mode is checked separately.
    EXPECT_EQ(form1->SG->item(0, 0)->text(), path);
    EXPECT_EQ(form1->SG->textElideMode(), Qt::ElideNone);
}

// bytes is the size of the file made for the case, and text is the expected size cell in UTF-8,
// with a decimal comma.
struct SizeTextCase {
    const char* name;
    qint64 bytes;
    const char* text;
};

void PrintTo(const SizeTextCase& c, std::ostream* os) { *os << c.name; }

class QueueGridSizeText : public QueueGridWindow,
                          public testing::WithParamInterface<SizeTextCase> {};

TEST_P(QueueGridSizeText, MegabytesCutBehindTheComma)
{
    createWindows();
    const QString path = makeFile(QStringLiteral("sized.bin"), GetParam().bytes);

    addThroughDialog({path});

    EXPECT_EQ(gridRows(), QStringList{path + QLatin1Char('|') + QString::fromUtf8(GetParam().text)});
}

// Fractions are cut after three places, never rounded: 1048575 bytes are 0.99999905 mebibytes and
// read 0,999, not 1,000. Exact values stay short, as 1 and 1,5 do, while one byte above three
// mebibytes already gives 3,000.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QueueGridSizeText,
    testing::Values(SizeTextCase{"Empty", 0, "0"},
                    SizeTextCase{"HundredAndFiveBytes", 105, "0,000"},
                    SizeTextCase{"OneByteShortOfAMebibyte", 1048575, "0,999"},
                    SizeTextCase{"OneMebibyte", 1048576, "1"},
                    SizeTextCase{"OneAndAHalfMebibytes", 1572864, "1,5"},
                    SizeTextCase{"ThreeMebibytesAndOneByte", 3145729, "3,000"}),
    [](const testing::TestParamInfo<SizeTextCase>& info) { return std::string(info.param.name); });

// A refresh works from the top row down and stops with an error box at the first file it cannot
// read. The test follows the missing b.bin through an addition, a move and its removal, with
// errorBoxes adding up throughout.
TEST_F(QueueGridWindow, FileDeletedOnDiskStopsEveryRefreshAtItsRowUntilItIsRemoved)
{
    createWindows();
    const QString a = makeFile(QStringLiteral("a.bin"), 1048576);
    const QString b = makeFile(QStringLiteral("b.bin"), 1572864);
    const QString c = makeFile(QStringLiteral("c.bin"), 3 * 1048576);
    addThroughDialog({a, b});
    // No error may be recorded before b.bin is deleted, since the counts below start from zero.
    ASSERT_TRUE(errorBoxes.isEmpty());
    ASSERT_TRUE(QFile::remove(b));
    makeFile(QStringLiteral("a.bin"), 2 * 1048576);   // rows before the failing one are rewritten

    addThroughDialog({c});

    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File not found.")});
    EXPECT_EQ(form1->Queue.count(), 3);   // the failure does not undo the addition
    QStringList rows = gridRows();
    // c.bin has its row although the refresh stopped above it; what that row says is left
    // unchecked at this point.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], a + QStringLiteral("|2"));
    // The path is checked and the size text behind it is not, as the size could not be read.
    EXPECT_TRUE(rows[1].startsWith(b + QLatin1Char('|'))) << rows[1].toStdString();

    // Moving c above the missing file: c's new row is up to date, the missing file's path
    // stands in the row that showed c, and the refresh fails there again.
    clickGridRow(3);
    QTest::mouseClick(form1->SpeedButton1, Qt::LeftButton);

    // The move refreshes the grid too and meets the missing file again, now in row 3, which makes
    // the second error box.
    EXPECT_EQ(errorBoxes.size(), 2);
    rows = gridRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], a + QStringLiteral("|2"));
    EXPECT_EQ(rows[1], c + QStringLiteral("|3"));
    EXPECT_TRUE(rows[2].startsWith(b + QLatin1Char('|'))) << rows[2].toStdString();

    // b.bin stands in row 3 after the move. Once it is removed, neither the removal nor the
    // refresh after the cancelled dialog may add a third error box.
    clickGridRow(3);
    QTest::mouseClick(form1->Button3, Qt::LeftButton);
    addThroughDialog({});

    EXPECT_EQ(errorBoxes.size(), 2) << errorBoxes.join('\n').toStdString();
    EXPECT_EQ(gridRows(), (QStringList{a + QStringLiteral("|2"), c + QStringLiteral("|3")}));
}

// A name is queued without a check that the file exists. The refresh that follows reports it, yet
// the item stays queued and its path still appears in the grid.
TEST_F(QueueGridWindow, NameThatNamesNoFileIsQueuedAndReportedByTheRefresh)
{
    createWindows();
    const QString missing = filesDir.filePath(QStringLiteral("nosuch.bin"));

    addThroughDialog({missing});

    ASSERT_EQ(form1->Queue.count(), 1);
    EXPECT_EQ(form1->Queue.item(0).localPath, missing);
    EXPECT_EQ(form1->Queue.item(0).remoteName, QStringLiteral("nosuch.bin"));
    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File not found.")});
    ASSERT_EQ(gridRows().size(), 1);
    EXPECT_TRUE(gridRows()[0].startsWith(missing + QLatin1Char('|')));
}

} // namespace
