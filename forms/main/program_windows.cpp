#include "forms/main/program_windows.h"

#include "forms/common/error_box.h"
#include "forms/common/sound.h"
#include "forms/common/url_opener.h"
#include "forms/main/desktop_notifier.h"
#include "forms/main/open_files_dialog.h"
#include "platform/secret/password_protector.h"
#include "platform/secret/platform_key_store.h"

#include "core/settings/settings_file.h"

#include <QCheckBox>
#include <QDir>

namespace forms {

ProgramServices processServices()
{
    ProgramServices services;
    services.StartDir = QDir::toNativeSeparators(QDir::currentPath());
    services.tempDir = QDir::tempPath();
    // The window's loop is not run from inside the key store's wait (bounded to 30 s): handlers
    // running nested in a settings load would re-enter it.
    services.passwords = std::make_shared<PasswordProtector>(secret::makePlatformKeyStore());
    services.playMessageSound = playMessageSound;
    services.openUrl = openUrl;
    services.chooseFiles = chooseFilesToQueue;
    services.showErrorBox = showErrorBox;
    // Made at the first notification, so a start does not wait for the bus.
    services.notifyDesktop = [notifier = std::shared_ptr<DesktopNotifier>()](
                                 const QString& title, const QString& body, std::function<void()> onClick) mutable {
        if (!notifier) {
#ifdef Q_OS_WIN
            notifier = std::make_shared<DesktopNotifier>();
#else
            notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus());
#endif
        }
        notifier->notify(title, body, std::move(onClick));
    };
    return services;
}

} // namespace forms

namespace {

// Both the start and every opening of the settings dialog load the password; the user hears of
// a failure once, in the main window's log (and so in "log.txt" when a run saves it).
ProgramServices withPasswordNotice(ProgramServices services, ProgramWindows* windows)
{
    services.reportUnopenedPassword = [windows, told = false](const QString& reason) mutable {
        if (told)
            return;
        told = true;
        windows->form1.ListBox1->addItem(config::unopenedPasswordNotice(reason));
    };
    return services;
}

} // namespace

ProgramWindows::ProgramWindows(ProgramServices services, TransportFor transportFor)
    : services(withPasswordNotice(std::move(services), this)),
      form1(this->services, {queue, servers, std::move(transportFor)}),
      form2(this->services),
      aboutBox(this->services),
      form4(this->services),
      danger(this->services)
{
    Form2 = &form2;
    AboutBox = &aboutBox;
    Form4 = &form4;
    Danger = &danger;
    // The settings dialog's OK saves the main window's retry switch too.
    form2.RetryState = [this] { return form1.CheckBox2->isChecked(); };
}

ProgramWindows::~ProgramWindows()
{
    Form2 = nullptr;
    AboutBox = nullptr;
    Form4 = nullptr;
    Danger = nullptr;
}
