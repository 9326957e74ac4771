// Program entry: the arguments are read first (--help and --version need no display); then a
// window already running in this start folder is handed the named files, or the five windows
// are created in a fixed order, the main window first, and live until the program ends. The
// message loop then shows the main window, whose first showing loads the settings into the
// settings dialog, which must already exist; the named files are queued as a drop of them. The
// program's transports are made here and handed to the windows as the transport choice.
#include "app/file_hand_over.h"
#include "app/terminal_text.h"
#include "app/transport_choice.h"
#include "core/start/command_line.h"
#include "forms/common/art.h"
#include "forms/common/qt_translations.h"
#include "forms/main/handed_files.h"
#include "forms/main/program_windows.h"

#include <QApplication>
#include <QDir>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString startDir = QDir::currentPath();
    const command_line::Request request = command_line::parse(arguments, startDir);
    switch (request.action) {
    case command_line::Action::Help:
        terminal::write(stdout, command_line::helpText());
        return 0;
    case command_line::Action::Version:
        terminal::write(stdout, command_line::versionText());
        return 0;
    case command_line::Action::UnknownOption:
        terminal::write(stderr, command_line::unknownOptionText(request.unknownOption));
        return command_line::kUsageStatus;
    case command_line::Action::Start:
        break;
    }

    // Qt is given the program's name only: Qt reads options of its own from its arguments
    // ("-platform", "-platformpluginpath", ...), and here every word after "--" names a file.
    // Qt's settings come from its environment variables (QT_QPA_PLATFORM and the like).
    char programName[] = "tervask-uploader";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tervask FTP Uploader"));
    QApplication::setWindowIcon(forms::programIcon());

    FileHandOver handOver(hand_over::privatePlaceForThisProcess(), startDir);
    switch (handOver.start(request.files)) {
    case FileHandOver::Outcome::HandedOver:
        return 0;
    case FileHandOver::Outcome::NoAnswer:
        terminal::write(stderr, QStringLiteral(
            "tervask-uploader: программа, запущенная из этой папки, не отвечает; файлы не переданы.\n"));
        return 1;
    case FileHandOver::Outcome::Listening:
    case FileHandOver::Outcome::Alone:
        break;
    }

    // Qt's standard texts in Russian, like the program's own.
    const std::unique_ptr<QTranslator> qtTexts = forms::installQtRussianTexts();

    // The transports outlive the windows: a run still going when the program ends is stopped
    // and waited for as the main window goes.
    ProgramTransports transports;
    ProgramWindows windows(forms::processServices(), transports.choice());
    HandedFiles handed({[&windows] { windows.form1.BringToFront(); },
                        [&windows](const QStringList& files) { windows.form1.DropFiles(files); }});
    handOver.receiveWith([&handed](const QStringList& files) { handed.take(files); });
    windows.form1.show();
    if (!request.files.isEmpty())
        windows.form1.DropFiles(request.files);
    return app.exec();
}
