/*
 * Turns a left-button press followed by a release inside the label into the clicked signal; a flag
 * links the two events, and other buttons go to QLabel.
 */
#include "forms/common/click_label.h"

#include <QMouseEvent>

void TClickLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_) {
        // Cleared even when the release falls outside, so the next click starts afresh.
        pressed_ = false;
        event->accept();
        // Dragging off the label before letting go is no click.
        if (rect().contains(event->position().toPoint()))
            emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
