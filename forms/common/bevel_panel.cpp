/*
 * Draws a two-pixel frame by hand after the base class has painted. The outer ring has its shadow
 * at the top left, the inner ring has the same two colours swapped.
 */
#include "forms/common/bevel_panel.h"

#include <QPainter>

TBevelPanel::TBevelPanel(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    // Keeps laid-out contents clear of the two one-pixel rings.
    setContentsMargins(2, 2, 2, 2);
}

namespace {
// Top and left edges in one colour, bottom and right edges in the other.
void drawBevel(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    // Drawn last, so this colour takes the corners shared with the first two lines.
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}
} // namespace

void TBevelPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QColor shadow = palette().color(QPalette::Mid);
    const QColor highlight = palette().color(QPalette::Light);
    const QRect outer = rect();
    drawBevel(painter, outer, shadow, highlight);
    drawBevel(painter, outer.adjusted(1, 1, -1, -1), highlight, shadow);
}
