/*
 * Shows one desktop notification per call and ties a click on it to the caller's action. With the
 * tray icon only the latest action is kept, in onClick_. On D-Bus the action travels with the
 * asynchronous call; the reply brings the notification's id, and the action is stored under it in
 * clickActions_. The two signal slots then look it up by id to run it, or drop it once the
 * notification is closed.
 */
#include "forms/main/desktop_notifier.h"

#ifdef Q_OS_WIN
#include <QApplication>
#include <QSystemTrayIcon>
#else
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

#ifdef Q_OS_WIN

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent)
{
    tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (onClick_)
            onClick_();
        // The icon is in the tray only from a notification until its click.
        tray_->hide();
    });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString& title, const QString& body, std::function<void()> onClick)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // A newer notification replaces the action of the one before it.
    onClick_ = std::move(onClick);
    tray_->show();
    tray_->showMessage(title, body, QSystemTrayIcon::Information);
}

#else

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification's body invokes.
const QString kDefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{
    // Slots named by string are matched by parameter types, so these must fit the signal's
    // arguments, an id and a string.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString& title, const QString& body, std::function<void()> onClick)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // A notification service that is not running is not started for this.
    call.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tervask-uploader"));
    // The id 0 asks for a new notification instead of replacing one, and -1 leaves the display
    // time to the service. Actions go as pairs of key and caption.
    call << QStringLiteral("Tervask FTP Uploader") << uint(0) << QStringLiteral("tervask-uploader") << title
         << body << QStringList{kDefaultAction, QStringLiteral("Показать окно")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onClick = std::move(onClick)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                // No service, or one that failed: the user is simply not told.
                if (reply.isValid() && onClick)
                    clickActions_.insert(reply.value(), onClick);
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action)
{
    const auto found = clickActions_.constFind(id);
    if (found == clickActions_.constEnd() || action != kDefaultAction)
        return;
    // A copy, because the action may run an event loop in which notificationClosed() removes the
    // entry that found points to.
    const std::function<void()> onClick = *found;
    onClick();
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    clickActions_.remove(id);
}

#endif
