/*
 * Claims a bus name derived from the start folder and passes file lists between two starts that
 * share it. A start calls Claim first; if that fails, HandOver calls Open on the name's holder and
 * waits for the answer. In the holder, Open gives the files to the receiver, or keeps them in
 * FPending until SetReceiver supplies one.
 */
#include "app/desktop/instance_handover.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

QString TInstanceHandOver::ServiceName(const QString& StartFolder) {
  // Bus names allow letters, digits and "_" in each element: the folder
  // enters as a digest.
  const QByteArray digest = QCryptographicHash::hash(StartFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  // The "f" is needed because an element of a bus name may not begin with a digit, as a hex digest
  // can. The digest covers the exact string, so both starts must spell the folder alike.
  return QStringLiteral("org.quillon.Instance.f%1").arg(QString::fromLatin1(digest));
}

TInstanceHandOver::TInstanceHandOver(QDBusConnection Bus, const QString& StartFolder, QObject* Parent)
    : QObject(Parent), FBus(std::move(Bus)), FName(ServiceName(StartFolder)) {}

TInstanceHandOver::~TInstanceHandOver() {
  if (FClaimed) {
    FBus.unregisterObject(QLatin1String(ObjectPath));
    FBus.unregisterService(FName);
  }
}

bool TInstanceHandOver::Claim() {
  if (FClaimed)
    return true;
  if (!FBus.isConnected())
    return false;
  // The object first, so that a start that finds the name finds it answering.
  if (!FBus.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportAllSlots))
    return false;
  // Without queueing: a name already held stays with its holder.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = FBus.interface()->registerService(
      FName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  // Any answer but ServiceRegistered means the name is not ours, so the object is withdrawn again
  // and a later Claim can start afresh.
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    FBus.unregisterObject(QLatin1String(ObjectPath));
    return false;
  }
  FClaimed = true;
  return true;
}

bool TInstanceHandOver::HandOver(const QStringList& Files, int TimeoutMs) const {
  if (!FBus.isConnected())
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall(FName, QLatin1String(ObjectPath),
                                                     QStringLiteral("org.quillon.Instance"), QStringLiteral("Open"));
  call << Files;
  const QDBusReply<bool> reply = FBus.call(call, QDBus::Block, TimeoutMs);
  return reply.isValid() && reply.value();
}

void TInstanceHandOver::SetReceiver(std::function<void(const QStringList&)> Receiver) {
  FReceiver = std::move(Receiver);
  // FPending is emptied before the call, so the kept files are delivered once.
  if (FReceiver && !FPending.isEmpty())
    FReceiver(std::exchange(FPending, {}));
}

bool TInstanceHandOver::Open(const QStringList& Files) {
  if (Files.isEmpty())
    return false;
  if (FReceiver)
    FReceiver(Files);
  else
    FPending = Files;
  return true;
}
