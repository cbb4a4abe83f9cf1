#include "Public/gui/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace mt {

bool SendDesktopNotice(const QString &caption, const QString &text)
{
    // No address at all: do not let the bus library go looking for one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    return SendDesktopNotice(bus, caption, text);
}

bool SendDesktopNotice(QDBusConnection &bus, const QString &caption, const QString &text)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("Notify"));
    m << QStringLiteral("TarvoVelmora") << uint(0) << QStringLiteral("mail-message-new") << caption << text
      << QStringList() << QVariantMap() << int(5000);
    // Asynchronous: a bus without a notification server answers with an error nobody reads.
    bus.asyncCall(m);
    return true;
}

} // namespace mt
