// Program entry: the five windows are created in a fixed order, the main window first, and
// live until the program ends; the message loop then shows the main window, whose first
// showing loads the settings into the settings dialog, which must already exist.
#include "forms/about/about_box.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/main/main_window.h"
#include "forms/settings/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tervask FTP Uploader"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/icon-48.png")));

    TForm1 form1;
    TForm2 form2;
    TAboutBox aboutBox;
    TForm4 form4;
    TDanger danger;
    Form2 = &form2;
    AboutBox = &aboutBox;
    Form4 = &form4;
    Danger = &danger;
    Form2->RetryState = [] { return Form1->CheckBox2->isChecked(); };

    form1.show();
    return app.exec();
}
