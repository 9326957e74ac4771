#include "forms/main/string_grid.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include <utility>

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabKeyNavigation(false);
    setWordWrap(false);
    // A long path is cut off at the cell's edge, not shortened with an ellipsis.
    setTextElideMode(Qt::ElideNone);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    // Drops belong to the main window, over the grid too.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->installEventFilter(this);
    horizontalHeader()->viewport()->installEventFilter(this);
}

int TStringGrid::Row() const
{
    const int row = currentRow();
    return row < 0 ? 1 : row + 1;
}

void TStringGrid::setRow(int row)
{
    const int tableRow = qBound(0, row - 1, rowCount() - 1);
    setCurrentCell(tableRow, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit Click();
}

std::pair<int, int> TStringGrid::SelectionRange() const
{
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (ranges.isEmpty())
        return {Row(), Row()};
    int top = ranges.first().topRow();
    int bottom = ranges.first().bottomRow();
    for (const auto& range : ranges) {
        top = std::min(top, range.topRow());
        bottom = std::max(bottom, range.bottomRow());
    }
    return {top + 1, bottom + 1};
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        if (watched == viewport())
            return rowsMouseEvent(static_cast<QMouseEvent*>(event));
        if (watched == horizontalHeader()->viewport())
            return headerMouseEvent(static_cast<QMouseEvent*>(event));
        break;
    default:
        break;
    }
    return QTableWidget::eventFilter(watched, event);
}

bool TStringGrid::rowsMouseEvent(QMouseEvent* mouse)
{
    const bool onRow = indexAt(mouse->position().toPoint()).isValid();
    switch (mouse->type()) {
    case QEvent::MouseButtonPress:
        // Only the left button moves the cursor and selects, and only on a row: a press
        // below the last row leaves the cursor and the selection as they are.
        if (mouse->button() != Qt::LeftButton)
            return true;
        leftPressOnRow_ = onRow;
        return !onRow;
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton)
            return true;
        // A double-click anywhere in the grid acts on the current row.
        leftPressOnRow_ = onRow;
        if (onRow)
            QTableWidget::viewportEvent(mouse);
        emit DblClick();
        return true;
    case QEvent::MouseMove:
        // Dragging selects only after a left press on a row; other buttons never select.
        if ((mouse->buttons() & ~Qt::MouseButtons(Qt::LeftButton))
            || ((mouse->buttons() & Qt::LeftButton) && !leftPressOnRow_))
            return true;
        return false;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::RightButton) {
            emit PopupRequested(mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return true;
        if (!std::exchange(leftPressOnRow_, false))
            return true;   // no selecting press before it: no click
        {
            // Let the view finish its own release handling first.
            const bool handled = QTableWidget::viewportEvent(mouse);
            if (!refreshing_)
                emit Click();
            return handled;
        }
    default:
        return false;
    }
}

bool TStringGrid::headerMouseEvent(QMouseEvent* mouse)
{
    // The header row is part of the grid: the right button asks for the popup menu and a
    // double-click acts on the current row, as on any row; neither moves the cursor.
    if (mouse->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton) {
        emit PopupRequested(mouse->globalPosition().toPoint());
        return true;
    }
    if (mouse->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
        emit DblClick();
        return true;
    }
    return mouse->button() != Qt::LeftButton && mouse->button() != Qt::NoButton;
}

void TStringGrid::keyPressEvent(QKeyEvent* event)
{
    const int before = currentRow();
    QTableWidget::keyPressEvent(event);
    if (!refreshing_ && currentRow() != before)
        emit Click();
}

void TStringGrid::contextMenuEvent(QContextMenuEvent* event)
{
    // The context-menu key; the right button is handled on its release above.
    if (event->reason() == QContextMenuEvent::Keyboard)
        emit PopupRequested(event->globalPos());
    event->accept();
}
