#include "forms/common/modal_form.h"

#include "forms/common/error_box.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

TModalForm::TModalForm(const ProgramServices& services, QWidget* parent)
    : QDialog(parent), services_(services)
{
    setModal(true);
    setSizeGripEnabled(false);
}

void TModalForm::bindButton(QPushButton* button, int result, std::function<void()> handler)
{
    connect(button, &QPushButton::clicked, this,
            [this, result, handler = std::move(handler)] { buttonClicked(result, handler); });
}

void TModalForm::buttonClicked(int result, const std::function<void()>& handler)
{
    // The result is in place before the handler runs, so a failing handler still closes the
    // dialog with it.
    modalResult_ = result;
    if (handler)
        forms::guarded(services_, handler);
    if (modalResult_ != mrNone && isVisible())
        done(modalResult_);
}

void TModalForm::setDefaultButton(QPushButton* button)
{
    button->setAutoDefault(true);
    button->setDefault(true);
}

void TModalForm::setCancelButton(QPushButton* button)
{
    cancelButton_ = button;
}

void TModalForm::setClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void TModalForm::setTitleBarButtons(bool withMinimize)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    if (withMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
}

void TModalForm::setBackground(const QColor& colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
}

void TModalForm::reject()
{
    modalResult_ = mrCancel;
    done(mrCancel);
}

void TModalForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would call reject() here, which is the close box's path, not the cancel button's.
    if (event->matches(QKeySequence::Cancel)) {
        if (cancelButton_ && cancelButton_->isVisible() && cancelButton_->isEnabled())
            cancelButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TModalForm::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        // Placing the window before it appears also keeps QDialog from centring it over
        // whichever window happens to be active.
        if (!shownBefore_) {
            const QRect desktop = screen()->availableGeometry();
            move(desktop.center() - QPoint(width() / 2, height() / 2));
            shownBefore_ = true;
        } else {
            move(lastPosition_);
        }
        modalResult_ = mrNone;
    }
    QDialog::setVisible(visible);
}

void TModalForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window coming back from the task bar is shown again too; that is no new opening.
    if (!event->spontaneous())
        forms::guarded(services_, [this] { FormShow(); });
}

void TModalForm::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous())
        lastPosition_ = pos();
    QDialog::hideEvent(event);
}
