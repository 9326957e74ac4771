// Program entry: the five windows are created in a fixed order, the main window first, and
// live until the program ends; the message loop then shows the main window, whose first
// showing loads the settings into the settings dialog, which must already exist.
// No command-line argument is read.
#include "forms/common/art.h"
#include "forms/common/qt_translations.h"
#include "forms/main/program_windows.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tervask FTP Uploader"));
    QApplication::setWindowIcon(forms::programIcon());
    // Qt's standard texts in Russian, like the program's own.
    const std::unique_ptr<QTranslator> qtTexts = forms::installQtRussianTexts();

    ProgramWindows windows;
    windows.form1.show();
    return app.exec();
}
