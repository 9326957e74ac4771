// Shows one dialog on the real display, filled as a user would meet it, and saves a screenshot
// of the whole screen with ImageMagick's "import". For looking at the layouts under Xvfb:
//   xvfb-run -a -s "-screen 0 1024x768x24" tervask_dialog_screenshots settings out.png
// Windows: settings, settings-own (guest mode off), about, describe, danger, main (the main
// window in the middle of a transfer), start (the main window as the program starts) and open
// (the add button's open dialog in a folder of files with and without a dot in their names).
// Qt's standard texts are Russian, as in the program.
#include "app/transport_choice.h"
#include "core/settings/settings_file.h"
#include "forms/about/about_box.h"
#include "forms/common/qt_translations.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/main/open_files_dialog.h"
#include "forms/main/program_windows.h"
#include "forms/settings/settings_dialog.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <memory>

// Builds the window named by the first argument, fills it with sample data, waits 800 ms and has
// "import" write the screen to the second argument. The work happens in a timer, because
// app.exec() or a dialog's exec() blocks meanwhile; the timer callback then quits or closes the
// window so that the call returns. Windows that need their own setup return early, and the plain
// dialogs share the code at the end. The exit code is 2 for a bad command line, 1 if a sample file
// or folder cannot be made, and otherwise what running "import" gave.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s settings|settings-own|about|describe|danger|main|start|open out.png\n",
                     argv[0]);
        return 2;
    }
    const QString which = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Held until main ends, because a QTranslator removes itself from the application when it is
    // destroyed.
    const std::unique_ptr<QTranslator> qtTexts = forms::installQtRussianTexts();
    // Call this before entering the event loop. The status is written through a pointer, so the
    // caller's variable must live until that loop has ended.
    const auto screenshotSoon = [&output](int* status, const std::function<void()>& then) {
        // The delay gives the window time to appear and paint. The inner lambda copies its
        // captures, since this call has returned by the time it fires.
        QTimer::singleShot(800, [=] {
            *status = QProcess::execute(QStringLiteral("import"),
                                        {QStringLiteral("-window"), QStringLiteral("root"), output});
            then();
        });
    };

    // The program's services, but silent, with the start directory and the password key in a
    // temporary folder.
    QTemporaryDir temp;
    // Starts from the real services; only the members replaced below differ.
    ProgramServices services = forms::processServices();
    services.StartDir = temp.path();
    services.passwords = std::make_shared<PasswordProtector>(std::make_unique<FileKeyStore>(temp.filePath("keys")));
    services.playMessageSound = [](unsigned) {};
    ProgramTransports transports;

    if (which == QLatin1String("start")) {
        ProgramWindows windows(services, transports.choice());
        windows.form1.show();
        int status = 0;
        screenshotSoon(&status, [] { QApplication::quit(); });
        app.exec();
        return status;
    }

    if (which == QLatin1String("open")) {
        const QDir folder(temp.filePath(QStringLiteral("Загрузки")));
        // Creating "." makes the folder itself, including missing parents.
        if (!folder.mkpath(QStringLiteral(".")))
            return 1;
        for (const char* name : {"README", "Makefile", "backup", "setup.exe", "Отчёт за год.pdf", "archive.tar.gz"}) {
            QFile file(folder.filePath(QString::fromUtf8(name)));
            // Opening for writing is enough to create the empty file; the destructor closes it.
            if (!file.open(QIODevice::WriteOnly))
                return 1;
        }
        // Has to be set before the dialog is opened below.
        QDir::setCurrent(folder.path());
        int status = 0;
        // Armed first, because chooseFilesToQueue() runs the dialog's own loop and returns only
        // after it closes. The dialog is not reachable from here, so the callback looks it up as
        // the active modal widget.
        screenshotSoon(&status, [] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        forms::chooseFilesToQueue(nullptr);
        return status;
    }

    if (which == QLatin1String("main")) {
        ProgramWindows windows(services, transports.choice());
        for (const auto& [name, size] : {std::pair{"Отчёт за год.pdf", 1572864}, {"setup.exe", 123456789},
                                          {"readme.txt", 105}}) {
            const QString path = temp.filePath(QString::fromUtf8(name));
            QFile file(path);
            // resize() gives the file its length without writing that many bytes, so even the
            // 123456789 byte one is quick to make.
            if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
                return 1;
            windows.form1.Queue.append(path);
        }
        // Called after the queue has been filled directly, and before the window is shown.
        windows.form1.RefreshGrid();
        windows.form1.show();
        for (const char* status : {"Resolving hostname ftp.tervask.ru.", "Connecting to 192.0.2.10.", "Connected.",
                                   "Connection established", "Starting FTP transfer"})
            windows.form1.LogStatus(QString::fromUtf8(status));
        // The run's events are fed by hand, with no real transfer. The total equals the size of
        // setup.exe, and 50000000 of 123456789 is about 40 percent.
        windows.form1.RunEvents().transferBegun(123456789);
        windows.form1.RunEvents().transferProgress(50000000);
        windows.form1.TTimer();
        int status = 0;
        // The form is the timer's context, so the callback cannot fire after the form is gone. The
        // captured locals stay valid because app.exec() runs in this same scope.
        QTimer::singleShot(800, &windows.form1, [&] {
            status = QProcess::execute(QStringLiteral("import"),
                                       {QStringLiteral("-window"), QStringLiteral("root"), output});
            QApplication::quit();
        });
        app.exec();
        return status;
    }

    std::unique_ptr<TModalForm> dialog;
    // The prefix test admits both settings variants; only settings-own stores something first.
    if (which.startsWith(QLatin1String("settings"))) {
        if (which == QLatin1String("settings-own")) {
            ConnectionSettings own{QStringLiteral("ftp.example.org"), QStringLiteral("incoming/new"),
                                   false, QStringLiteral("dusker"), QStringLiteral("secret"), false};
            // Saved before the form is created, so the stored values are there whenever it reads
            // them.
            forms::startDirSettings(services).save(false, own);
        }
        dialog = std::make_unique<TForm2>(services);
    } else if (which == QLatin1String("about")) {
        dialog = std::make_unique<TAboutBox>(services);
    } else if (which == QLatin1String("describe")) {
        // Kept under its own type while its fields are filled, because the shared base pointer
        // gives no access to them; ownership moves to that pointer afterwards.
        auto editor = std::make_unique<TForm4>(services);
        editor->Label2->setText(QStringLiteral(
            "/home/dusker/Загрузки/Программы/Очень длинное имя папки/tervask-uploader-1.2-setup.exe"));
        editor->Edit2->setText(QStringLiteral("tervask-uploader-1.2-setup.exe"));
        editor->Edit1->setText(QStringLiteral("папка для программы"));
        editor->setMemoText(QStringLiteral("Программа для загрузки файлов на FTP-сервер с "
                                           "описаниями, с повтором подключения и индикатором "
                                           "скорости.\r\nВерсия 1.2."));
        dialog = std::move(editor);
    } else if (which == QLatin1String("danger")) {
        auto danger = std::make_unique<TDanger>(services);
        danger->ListBox1->addItems({QStringLiteral("setup.exe"), QStringLiteral("readme.doc"),
                                    QStringLiteral("фотографии.zip")});
        dialog = std::move(danger);
    } else {
        std::fprintf(stderr, "unknown dialog\n");
        return 2;
    }

    int status = 0;
    // Set up before exec(), which blocks. The dialog is the context, so the callback depends on it
    // being alive.
    QTimer::singleShot(800, dialog.get(), [&] {
        status = QProcess::execute(QStringLiteral("import"),
                                   {QStringLiteral("-window"), QStringLiteral("root"), output});
        // Ends the exec() below, after the picture has been taken.
        dialog->close();
    });
    dialog->exec();
    return status;
}
