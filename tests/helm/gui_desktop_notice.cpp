// Desktop notifications beside the host's toast: delivered to whoever serves
// org.freedesktop.Notifications on the session bus; no bus, or nobody serving, is no error.
#include "Public/gui/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include "tests/support/TestFiles.h"
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The notification server side, as a desktop provides it.
class NoticeServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds one "app|summary|body|timeout" entry for each call, in the order the calls arrive.
    QStringList received;
public slots:
    // Follows the Notify call signature of the notification interface and ignores the unnamed
    // arguments. It returns the running count as the notification id, so the first id is 1.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int timeout)
    {
        received << app + "|" + summary + "|" + body + "|" + QString::number(timeout);
        return uint(received.size());
    }
};

// A private session bus for the test, ended with it.
struct PrivateBus
{
    QProcess daemon;
    QString address;
    // The daemon prints its bus address as the first line on stdout. If it does not start or print
    // within the scaled timeouts, address stays empty and the test stops at its assertion.
    PrivateBus()
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon.waitForStarted(mt::test::scaledMs(5000)) && daemon.waitForReadyRead(mt::test::scaledMs(5000)))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    // Terminates the daemon and waits for it, so that no bus outlives the test.
    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(mt::test::scaledMs(3000));
    }
};

} // namespace

TEST(DesktopNotice, ReachesTheNotificationServerOnTheBus)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, "notice-server");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "notice-client");
    ASSERT_TRUE(server.isConnected() && client.isConnected());

    // Nobody serves notifications yet: sent, unanswered, nothing breaks.
    EXPECT_TRUE(mt::SendDesktopNotice(client, "a", "b"));

    NoticeServer srv;
    // ExportAllSlots makes Notify callable at the standard object path before the service name is
    // claimed.
    ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &srv, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    EXPECT_TRUE(mt::SendDesktopNotice(client, "me@pop.example", "您收到新邮件 5 封"));
    // Runs the event loop until one call has arrived, for at most 30000 ms. The earlier send is
    // not counted, because no object was serving then.
    ASSERT_TRUE(mt::test::pumpUntil([&] { return srv.received.size() == 1; }, 30000));
    EXPECT_EQ(srv.received.first(), "TarvoVelmora|me@pop.example|您收到新邮件 5 封|5000");
    // The named connections are dropped so that the names can be used again.
    QDBusConnection::disconnectFromBus("notice-server");
    QDBusConnection::disconnectFromBus("notice-client");
}

TEST(DesktopNotice, WithoutASessionBusNothingIsSent)
{
    // The address is saved and then unset, so the overload without a connection finds no session
    // bus and must return false.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(mt::SendDesktopNotice("caption", "text"));
    // A socket path that does not exist gives a connection that is not connected, and sending on
    // it returns false.
    QDBusConnection dead = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "dead");
    EXPECT_FALSE(mt::SendDesktopNotice(dead, "caption", "text"));
    // The variable is restored only if it held a value before.
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

#include "gui_desktop_notice.moc"
