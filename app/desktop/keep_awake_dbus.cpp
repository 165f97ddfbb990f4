/*
 * Sends the desktop's screen saver a single message that the user is active.
 */
#include "app/desktop/keep_awake_dbus.h"

#include <QDBusConnection>
#include <QDBusMessage>

void DeclareUserActivityOnSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
  // Keeps the bus from starting a screen saver service merely to receive this call.
  call.setAutoStartService(false);
  bus.send(call);
}
