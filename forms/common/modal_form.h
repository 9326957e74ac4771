#pragma once
// Base of the program's dialogs. It gives Qt's QDialog the behaviour the windows were designed
// with:
//  - exec() returns a modal result (mrOk, mrCancel, mrYes, mrNo);
//  - a button bound with a result sets that result before its own click handler runs, and the
//    dialog closes with it after the handler (also when the handler failed: the failure is shown
//    in the error box first);
//  - Enter presses the focused push button, else the default button; an edit box does not
//    swallow it, a multi-line edit keeps it for a new line;
//  - Escape presses the cancel button, so that button's handler runs; without a cancel button
//    Escape does nothing;
//  - the title bar's close box gives mrCancel and runs no button handler;
//  - the dialog lives for the whole program and is only hidden between showings: it is centred
//    on the desktop the first time and shown where it was last afterwards;
//  - FormShow runs every time the dialog is shown.
#include <QDialog>
#include <QPoint>
#include <functional>

class QPushButton;
struct ProgramServices;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class TModalForm : public QDialog {
    Q_OBJECT
public:
    // The services outlive the dialog: the error box shows a failing handler's error.
    explicit TModalForm(const ProgramServices& services, QWidget* parent = nullptr);

    int modalResult() const { return modalResult_; }
    // While the dialog is shown, a result other than mrNone set by a button's handler closes it
    // with that result once the handler returns.
    void setModalResult(int result) { modalResult_ = result; }

    // The close box: the cancel result, without the cancel button's work.
    void reject() override;
    void setVisible(bool visible) override;

protected:
    const ProgramServices& services() const { return services_; }

    // Runs each time the dialog is shown, before the user can act on it.
    virtual void FormShow() {}

    // Gives the button its modal result and click handler (either may be empty/mrNone).
    void bindButton(QPushButton* button, int result, std::function<void()> handler = {});
    void setDefaultButton(QPushButton* button);
    void setCancelButton(QPushButton* button);

    // Fixed, not resizable client area of the given size.
    void setClientSize(int width, int height);
    // Title bar with the system menu and the close box, and a minimise box when asked for.
    void setTitleBarButtons(bool withMinimize);
    void setBackground(const QColor& colour);

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buttonClicked(int result, const std::function<void()>& handler);

    const ProgramServices& services_;
    int modalResult_ = mrNone;
    QPushButton* cancelButton_ = nullptr;
    bool shownBefore_ = false;
    QPoint lastPosition_;
};
