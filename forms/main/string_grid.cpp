#include "forms/main/string_grid.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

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
    if (watched == viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            // The right button neither moves the cursor nor selects.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton
                || (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::RightButton)))
                return true;
            if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
                // A double-click anywhere in the grid acts on the current row.
                QTableWidget::viewportEvent(event);
                emit DblClick();
                return true;
            }
            // A press below the last row leaves the cursor and the selection as they are.
            if (event->type() == QEvent::MouseButtonPress
                && !indexAt(mouse->position().toPoint()).isValid())
                return true;
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton) {
                emit PopupRequested(mouse->globalPosition().toPoint());
                return true;
            }
            if (mouse->button() == Qt::LeftButton && !refreshing_) {
                // Let the view finish its own release handling first.
                const bool handled = QTableWidget::viewportEvent(event);
                emit Click();
                return handled;
            }
            break;
        }
        default:
            break;
        }
    }
    return QTableWidget::eventFilter(watched, event);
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
