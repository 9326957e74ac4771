#pragma once
// Tells the desktop something while the window is not looked at: a notification through the
// freedesktop notification service on the D-Bus session bus (the tray balloon on Windows). A
// click on it runs the given action. Every call is asynchronous, so the window's thread never
// waits for the bus; when no notification service runs, nothing is shown and nothing is said.
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

#ifdef Q_OS_WIN
class QSystemTrayIcon;
#else
#include <QDBusConnection>
class QDBusPendingCallWatcher;
#endif

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
#ifdef Q_OS_WIN
    explicit DesktopNotifier(QObject* parent = nullptr);
#else
    // On the given bus (the session bus for the program, a private one in tests).
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
#endif
    ~DesktopNotifier() override;

    void notify(const QString& title, const QString& body, std::function<void()> onClick);

private:
#ifdef Q_OS_WIN
    QSystemTrayIcon* tray_ = nullptr;
    std::function<void()> onClick_;
#else
    Q_SLOT void actionInvoked(uint id, const QString& action);
    Q_SLOT void notificationClosed(uint id, uint reason);

    QDBusConnection bus_;
    QHash<uint, std::function<void()>> clickActions_;
#endif
};
