// The queue grid and the commands that add, move and remove queue items.
#include "forms/main/main_window.h"

#include "core/text/number_texts.h"
#include "forms/common/modal_form.h"
#include "forms/common/program_services.h"
#include "forms/describe/description_editor.h"
#include "forms/main/string_grid.h"
#include "platform/files/files.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QCheckBox>
#include <QPushButton>

namespace {

// Reuses the cell when there is one. A new cell leaves out ItemIsEditable, so a path cannot be
// typed over in the grid, and the grid takes ownership of it.
void setCell(QTableWidget* grid, int row, int column, const QString& text)
{
    if (QTableWidgetItem* cell = grid->item(row, column)) {
        cell->setText(text);
        return;
    }
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid->setItem(row, column, cell);
}

// Ends the refresh in the destructor, so an exception from reading a file's size cannot leave the
// grid in its refreshing state.
struct RefreshScope {
    explicit RefreshScope(TStringGrid* grid) : grid(grid) { grid->beginRefresh(); }
    ~RefreshScope() { grid->endRefresh(); }
    TStringGrid* grid;
};

} // namespace

// Makes the grid match the queue, row i showing item i. The commands change the queue first and
// call this last; when a size cannot be read, the rows below keep their earlier contents.
void TForm1::RefreshGrid()
{
    const RefreshScope scope(SG);
    const int items = Queue.count();
    const int tableRows = std::max(items, 1);   // an empty queue still shows one blank row
    if (tableRows != SG->rowCount()) {
        // The current row is kept where possible and clamped otherwise: going from 5 rows to 2
        // with row 4 current selects row 1. No current row (-1) counts as row 0.
        const int current = std::max(SG->currentRow(), 0);
        SG->setRowCount(tableRows);
        // A new number of rows leaves the selection on the current row alone.
        SG->setCurrentCell(std::min(current, tableRows - 1), 0,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    const QLocale locale;
    for (int i = 0; i < items; ++i) {
        const QString& path = Queue.item(i).localPath;
        setCell(SG, i, 0, path);
        // A file that cannot be read stops the refresh here, with its path already shown.
        setCell(SG, i, 1, texts::gridSizeText(files::queuedFileSize(path), locale));
    }
    if (items == 0) {
        setCell(SG, 0, 0, QString());
        setCell(SG, 0, 1, QString());
    }
}

void TForm1::SGClick()
{
    // Row() counts the first file row as 1 and the queue counts from 0, hence the subtraction here
    // and in the other handlers.
    Queue.setSelectedIndex(SG->Row() - 1);
    const int selected = Queue.selectedIndex();
    // The retry check box is disabled for the length of a run, so testing it keeps a click in the
    // grid from unlocking the move buttons meanwhile.
    if (selected >= 0 && CheckBox2->isEnabled()) {
        SpeedButton1->setEnabled(true);
        SpeedButton4->setEnabled(true);
    }
    if (selected == 0)
        SpeedButton1->setEnabled(false);
    if (Queue.count() == 0 || selected == Queue.count() - 1)
        SpeedButton4->setEnabled(false);
}

void TForm1::SGDblClick()
{
    Queue.setSelectedIndex(SG->Row() - 1);
    const int i = Queue.selectedIndex();
    // Never while a run reads the queue.
    if (i < 0 || runActive_)
        return;
    // The item is read only before the dialog opens; afterwards the position alone is used. Any
    // result but mrOk leaves the queue as it was.
    const QueueItem& item = Queue.item(i);
    Form4->Label2->setText(item.localPath);
    Form4->Label2->adjustSize();
    Form4->Edit1->setText(item.folder);
    Form4->Edit2->setText(item.remoteName);
    Form4->setMemoText(item.description);
    if (Form4->exec() == mrOk)
        Queue.replaceTexts(i, Form4->Label2->text(), Form4->Edit1->text(), Form4->Edit2->text(),
                           Form4->memoText());
}

void TForm1::Button2Click()
{
    const QStringList files = services_.chooseFiles(this);
    // Unlike DropFiles, this appends every returned name unchecked, so a typed name without a file
    // enters the queue and is met when RefreshGrid asks for its size.
    for (const QString& path : files)
        Queue.append(path);
    RefreshGrid();
}

void TForm1::DropFiles(const QStringList& paths)
{
    // Folders and names whose attributes cannot be read are passed over without a word.
    for (const QString& path : paths) {
        if (files::isQueueableDrop(path))
            Queue.append(path);
    }
    RefreshGrid();
}

void TForm1::BringToFront()
{
    // Clears the minimised bit alone, so a maximised window comes back maximised. The modal dialog
    // is raised after the window, which would otherwise cover it.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TForm1::applyMoveButtonRule()
{
    // With four items, position 0 disables "up" and position 3 disables "down"; a single item
    // disables both. It does not look at whether a run is active, so call it only from the move
    // commands, whose buttons are locked then.
    const int selected = Queue.selectedIndex();
    SpeedButton1->setEnabled(true);
    SpeedButton4->setEnabled(true);
    if (selected == 0)
        SpeedButton1->setEnabled(false);
    if (selected == Queue.count() - 1)
        SpeedButton4->setEnabled(false);
}

void TForm1::SpeedButton1Click()
{
    Queue.setSelectedIndex(SG->Row() - 1);
    const int i = Queue.selectedIndex();
    if (i <= 0)
        return;
    // Moving item 2 up swaps it with item 1, selects position 1 and takes the grid from row 3 to
    // row 2, so the highlight follows the file and repeated clicks carry it on.
    Queue.exchange(i, i - 1);
    Queue.setSelectedIndex(i - 1);
    applyMoveButtonRule();
    SG->setRow(SG->Row() - 1);
    RefreshGrid();
}

void TForm1::SpeedButton4Click()
{
    Queue.setSelectedIndex(SG->Row() - 1);
    const int i = Queue.selectedIndex();
    if (i < 0 || i == Queue.count() - 1)
        return;
    Queue.exchange(i, i + 1);
    Queue.setSelectedIndex(i + 1);
    applyMoveButtonRule();
    SG->setRow(SG->Row() + 1);
    RefreshGrid();
}

void TForm1::removeSelectedRows()
{
    // The range is one-based and includes both ends: rows 2 to 4 remove positions 3, 2 and 1. The
    // bounds check below skips the blank row of an empty queue, which gives position 0 with a
    // count of 0.
    const auto [top, bottom] = SG->SelectionRange();
    // From the highest position down, so the lower positions of the range stay valid.
    for (int k = bottom - 1; k >= top - 1; --k) {
        if (k >= 0 && k < Queue.count())
            Queue.removeAt(k);
    }
    RefreshGrid();
}

void TForm1::Button3Click()
{
    removeSelectedRows();
}

void TForm1::MenuItem5Click()
{
    removeSelectedRows();
}

void TForm1::N3Click()
{
    Queue.clear();
    // With no items left there is nothing to move, and RefreshGrid does not touch these buttons.
    SpeedButton1->setEnabled(false);
    SpeedButton4->setEnabled(false);
    RefreshGrid();
}
