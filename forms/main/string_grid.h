#pragma once
// The queue grid as users of such grids expect it: a fixed header row, whole
// rows selected in one contiguous range, nothing editable, and a click event raised on mouse
// release, on a keyboard move of the current row and when the program sets the current row,
// but never when a refresh moves it. A right-click changes neither the current row nor the
// selection; it only asks for the popup menu. Only the left button selects. The header row takes
// part as a row: a right-click there asks for the popup and a double-click acts on the current
// row.
#include <QTableWidget>

class QMouseEvent;

class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    // The design's row numbers: row 0 is the header, row r >= 1 is table row r - 1.
    int Row() const;
    void setRow(int row);                  // raises the click event, as the program setting it does
    int RowCount() const { return rowCount() + 1; }
    // The selection as a range of design rows, top to bottom.
    std::pair<int, int> SelectionRange() const;

    // A refresh resizes and rewrites the grid without raising the click event.
    void beginRefresh() { refreshing_ = true; }
    void endRefresh() { refreshing_ = false; }

    // Typed letters do not jump between rows, as users of a file grid expect.
    void keyboardSearch(const QString&) override {}

signals:
    void Click();
    void DblClick();
    void PopupRequested(const QPoint& globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool rowsMouseEvent(QMouseEvent* mouse);
    bool headerMouseEvent(QMouseEvent* mouse);

    bool refreshing_ = false;
    bool leftPressOnRow_ = false;   // the left button went down on a row and selects
};
