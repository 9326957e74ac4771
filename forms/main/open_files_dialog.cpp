#include "forms/main/open_files_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Qt's multi-select mode refuses typed names that do not exist; this dialog returns them.
class QueueFileDialog : public QFileDialog {
public:
    explicit QueueFileDialog(QWidget* parent) : QFileDialog(parent)
    {
        setFileMode(QFileDialog::ExistingFiles);
        setAcceptMode(QFileDialog::AcceptOpen);
        setNameFilter(QStringLiteral("Любые фаилы (*.*)"));
        setOption(QFileDialog::ReadOnly, false);
        setSizeGripEnabled(true);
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
