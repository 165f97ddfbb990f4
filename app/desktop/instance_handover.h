// One running window per start folder: a second start with files hands
// them to the window already running from the same folder, over the
// session bus, instead of opening a second player on the same data files.
// Starts from other folders (another user's data, a second instance kept
// apart on purpose) stay separate.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <functional>

class TInstanceHandOver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillon.Instance")
public:
  // The bus name of the instance started in StartFolder (an absolute path).
  static QString ServiceName(const QString& StartFolder);
  static constexpr const char* ObjectPath = "/org/quillon/Instance";

  TInstanceHandOver(QDBusConnection Bus, const QString& StartFolder, QObject* Parent = nullptr);
  ~TInstanceHandOver() override;

  // Takes the folder's name on the bus; false when another instance holds
  // it (or there is no bus). Files handed over before SetReceiver are kept
  // for it.
  bool Claim();
  // Hands Files to the instance holding the name; true once it took them.
  bool HandOver(const QStringList& Files, int TimeoutMs = 5000) const;
  void SetReceiver(std::function<void(const QStringList&)> Receiver);

public slots:
  // Called over the bus by a second start; true when taken.
  bool Open(const QStringList& Files);

private:
  QDBusConnection FBus;
  QString FName;
  bool FClaimed = false;
  std::function<void(const QStringList&)> FReceiver;
  QStringList FPending; // handed over before there was a receiver
};
