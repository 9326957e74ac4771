#pragma once
// The log list: a list box whose lines arrive faster than anyone can read them (several per
// file of a send run). Lines are added to the list at once, so every reader sees them all, but
// the list lays its rows out and scrolls at most once per frame. A list view lays out all of its
// rows again after every insertion; for a log of thousands of lines that made every added line
// cost time in proportion to the lines before it.
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

class TLogList : public QListWidget {
    Q_OBJECT
public:
    explicit TLogList(QWidget* parent = nullptr);

    // Shows the last line, at the next frame.
    void scrollToBottomAtNextFrame();
    // Lays out and scrolls now what is waiting for the next frame.
    void presentNow();

    void doItemsLayout() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void requestFrame();

    static constexpr int kFrameMillis = 16;
    QTimer frame_;
    QElapsedTimer lastLayout_;
    bool layoutWanted_ = false;
    bool scrollWanted_ = false;
};
