// The desktop notification at the end of a long run, through a fake notification service on a
// private session bus that the test starts (support/private_session_bus.h: no installed
// notification service can be started on it).
#include "forms/main_window_fixture.h"

#include "forms/main/desktop_notifier.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

namespace {

// Records what the program asks for and returns ids from 100 on, as a notification daemon does.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Call> calls;
    uint nextId = 100;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        calls << Call{app, summary, body, actions};
        return nextId++;
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
};

class DesktopNotice : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        QString whyNot;
        bus = PrivateSessionBus::start(&whyNot);
        if (!bus)
            GTEST_SKIP() << whyNot.toStdString();
        address = QString::fromUtf8(bus->address());
        const QString id = QString::number(++connections);
        programBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("program") + id));
        serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("service") + id));
        ASSERT_TRUE(programBus->isConnected()) << programBus->lastError().message().toStdString();
        ASSERT_TRUE(serviceBus->isConnected()) << serviceBus->lastError().message().toStdString();
        notifier = std::make_unique<DesktopNotifier>(*programBus);
    }

    void TearDown() override
    {
        notifier.reset();
        if (programBus)
            QDBusConnection::disconnectFromBus(programBus->name());
        if (serviceBus)
            QDBusConnection::disconnectFromBus(serviceBus->name());
        bus.reset();
        MainWindowFixture::TearDown();
    }

    void registerService()
    {
        ASSERT_TRUE(serviceBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    // The notifier hears signals by their sender's unique name: its match must be in place.
    void click(uint id, const QString& action = QStringLiteral("default"))
    {
        emit service.ActionInvoked(id, action);
    }

    // The window through the notifier on the private bus; every played run counts as long
    // (a played run has no clock of its own).
    void createWindowsWithNotices()
    {
        services.notifyDesktop = [this](const QString& title, const QString& body, std::function<void()> onClick) {
            notifier->notify(title, body, std::move(onClick));
        };
        createWindows();
        form1->NoticeAfter = std::chrono::milliseconds(-1);
    }

    // Another window of the desktop takes the focus.
    void activateOtherWindow()
    {
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!form1->isActiveWindow());
    }

    // Sends a notice of the test's own through the program's notifier and waits until the service
    // has it: the program's calls reach the service in the order it makes them, so whatever it
    // asked for before has arrived by then. Returns the marker's id.
    uint noticeAfterEverythingSoFar(const std::function<void()>& onClick = {})
    {
        const qsizetype before = service.calls.size();
        notifier->notify(QStringLiteral("marker"), QString(), onClick);
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.calls.size() > before; }, 10000));
        return service.nextId - 1;
    }

    // Clicks a marker notice until its handler runs: the service's signals reach the program in
    // the order they are sent, so every click sent before has been handled by then.
    void waitForEarlierClicks()
    {
        bool reached = false;
        const uint id = noticeAfterEverythingSoFar([&reached] { reached = true; });
        // The click may come before the service's answer with the id has reached the program.
        QDeadlineTimer deadline(10000);
        while (!reached && !deadline.hasExpired()) {
            click(id);
            QTest::qWait(50);
        }
        ASSERT_TRUE(reached);
    }

    // A run's end as the run reports it, with its tally (files skipped as sent are in neither).
    void playRun(int sent, int failed)
    {
        form1->RunEvents().runEnded(RunTally{sent, failed}, nullptr);
    }

    static inline int connections = 0;
    std::unique_ptr<PrivateSessionBus> bus;
    QString address;
    std::unique_ptr<QDBusConnection> programBus;
    std::unique_ptr<QDBusConnection> serviceBus;
    std::unique_ptr<DesktopNotifier> notifier;
    FakeNotifications service;
    QWidget other;
};

TEST_F(DesktopNotice, LongRunBehindOtherWindowsIsToldAndAClickRaisesTheWindow)
{
    registerService();
    createWindowsWithNotices();
    activateOtherWindow();

    playRun(2, 1);

    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 1, 10000);
    const FakeNotifications::Call call = service.calls.first();
    EXPECT_EQ(call.app, QStringLiteral("Tervask FTP Uploader"));
    EXPECT_EQ(call.summary, QStringLiteral("Отправка завершена с ошибками"));
    EXPECT_EQ(call.body, QStringLiteral("Отправлено файлов: 2. Не удалось отправить: 1."));
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Показать окно")}));

    // The click may come before the service's answer with the id has reached the window: the
    // user clicks again.
    QDeadlineTimer deadline(10000);
    while (!form1->isActiveWindow() && !deadline.hasExpired()) {
        click(100);
        QTest::qWait(50);
    }
    EXPECT_TRUE(form1->isActiveWindow());

    // A click on another program's notification, or on another of its buttons, leaves the
    // window where it is.
    activateOtherWindow();
    click(7);
    click(100, QStringLiteral("other"));
    waitForEarlierClicks();
    EXPECT_FALSE(form1->isActiveWindow());
}

TEST_F(DesktopNotice, NothingWhileTheWindowIsActive)
{
    registerService();
    createWindowsWithNotices();
    form1->activateWindow();
    QTRY_VERIFY(form1->isActiveWindow());
    playRun(3, 0);
    noticeAfterEverythingSoFar();
    ASSERT_FALSE(service.calls.isEmpty());
    EXPECT_EQ(service.calls.first().summary, QStringLiteral("marker")) << "a notice came before the marker";
}

TEST_F(DesktopNotice, NothingWhenNoServiceRuns)
{
    int clicks = 0;
    notifier->notify(QStringLiteral("a"), QStringLiteral("b"), [&clicks] { ++clicks; });
    // The bus handles one connection's messages in order: once it has answered a call made
    // after the notice, it has dealt with the notice (no one to deliver it to).
    const QDBusMessage ping = programBus->call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
    // The service that comes later never sees the earlier notice, and its ids mean nothing.
    registerService();
    notifier->notify(QStringLiteral("c"), QStringLiteral("d"), {});
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 1, 10000);
    EXPECT_EQ(service.calls.first().summary, QStringLiteral("c"));
    click(100);
    waitForEarlierClicks();
    EXPECT_EQ(clicks, 0);
}

} // namespace

#include "desktop_notice_test.moc"
