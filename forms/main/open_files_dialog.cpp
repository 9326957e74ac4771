#include "forms/main/open_files_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace forms {

namespace {

// Always this widget dialog, never a platform one: a platform dialog would refuse typed names
// that name no file and bypass what follows.
// Qt's multi-select mode refuses typed names that do not exist, and disables its Open button
// for them; this dialog returns them, through the Open button as through Enter.
class QueueFileDialog : public QFileDialog {
public:
    explicit QueueFileDialog(QWidget* parent) : QFileDialog(parent)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFiles);
        setAcceptMode(QFileDialog::AcceptOpen);
        // "*" matches every name, with a dot or without, as "*.*" does on Windows; the filter
        // list shows the filter's name alone.
        setOption(QFileDialog::HideNameFilterDetails, true);
        setNameFilter(QStringLiteral("Любые фаилы (*)"));
        setOption(QFileDialog::ReadOnly, false);
        setSizeGripEnabled(true);

        nameBox_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
            openButton_ = buttons->button(QDialogButtonBox::Open);
        if (openButton_ && nameBox_) {
            // After the dialog's own update of the button, which is connected first.
            connect(nameBox_, &QLineEdit::textChanged, this, [this] { keepOpenButtonForTypedName(); });
            openButton_->installEventFilter(this);
        }
    }

    QStringList chosen;

protected:
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && QFileInfo(files.first()).isDir()) {
            setDirectory(files.first());
            return;
        }
        if (files.isEmpty())
            return;
        chosen = files;
        QDialog::accept();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == openButton_ && event->type() == QEvent::EnabledChange)
            keepOpenButtonForTypedName();
        return QFileDialog::eventFilter(watched, event);
    }

    // The dialog disables its Open button whenever the typed name names no file, on every
    // change of the name and of the selection; a typed name keeps it enabled.
    void keepOpenButtonForTypedName()
    {
        if (!openButton_->isEnabled() && !nameBox_->text().trimmed().isEmpty())
            openButton_->setEnabled(true);
    }

private:
    QLineEdit* nameBox_ = nullptr;
    QPushButton* openButton_ = nullptr;
};

} // namespace

QStringList chooseFilesToQueue(QWidget* parent)
{
    QueueFileDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList paths;
    for (const QString& path : dialog.chosen)
        paths << QDir::toNativeSeparators(path);
    // The folder of the chosen files becomes the current directory, as with Windows'
    // open dialog; settings and log are found through the start-up directory regardless.
    if (!paths.isEmpty())
        QDir::setCurrent(QFileInfo(dialog.chosen.first()).absolutePath());
    return paths;
}

} // namespace forms
