#pragma once
// A desktop notification through org.freedesktop.Notifications on the session bus,
// beside the host's own toast. Without a bus (or without a notification server on it)
// nothing happens and nothing is reported.
#include <QString>

class QDBusConnection;

namespace mt {

// Sends the notice without waiting for the answer; false when there is no bus to send on.
Q_DECL_EXPORT bool SendDesktopNotice(const QString &caption, const QString &text);
Q_DECL_EXPORT bool SendDesktopNotice(QDBusConnection &bus, const QString &caption, const QString &text);

} // namespace mt
