#include "forms/main/log_list.h"

#include <QScrollBar>

TLogList::TLogList(QWidget* parent) : QListWidget(parent)
{
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &TLogList::presentNow);
}

void TLogList::rowsInserted(const QModelIndex& parent, int start, int end)
{
    // The list view would forget the positions of all rows here and lay them all out again at
    // the next pump; the rows already laid out keep their places, so the new ones wait for the
    // next frame's layout.
    QAbstractItemView::rowsInserted(parent, start, end);
    layoutWanted_ = true;
    requestFrame();
}

void TLogList::doItemsLayout()
{
    layoutWanted_ = false;
    QListWidget::doItemsLayout();
    lastLayout_.start();
}

void TLogList::scrollToBottomAtNextFrame()
{
    scrollWanted_ = true;
    requestFrame();
}

void TLogList::requestFrame()
{
    if (frame_.isActive())
        return;
    const qint64 since = lastLayout_.isValid() ? lastLayout_.elapsed() : kFrameMillis;
    frame_.start(static_cast<int>(std::max<qint64>(0, kFrameMillis - since)));
}

void TLogList::presentNow()
{
    frame_.stop();
    if (layoutWanted_)
        doItemsLayout();
    else
        lastLayout_.start();
    if (scrollWanted_) {
        scrollWanted_ = false;
        scrollToBottom();
    }
}
