// TDeviceStore: the devices this instance paired with, remembered by their
// certificate's fingerprint in an SQLite file ("devices.sqlite" in the data
// folder), so that they pair again without the code. Without a file the
// devices are remembered in memory only.
//
// The identities blocked after failed pairings and whether pairing is
// paused are kept there too, so that a restart does not undo them.
//
// The file is opened on the thread that uses the store, and used there
// only. A file that cannot be read as a store is set aside
// ("devices.sqlite.bad") and a new one started, so nothing stops sharing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct sqlite3;

struct TRememberedDevice {
  QByteArray Fingerprint; // SHA-256 of the certificate
  QString Name;           // the profile text it last showed
  int64_t PairedAt = 0;   // seconds since the epoch
  int64_t LastSeen = 0;
};

class TDeviceStore {
public:
  // Path empty: in memory.
  explicit TDeviceStore(const QString& Path);
  ~TDeviceStore();
  TDeviceStore(const TDeviceStore&) = delete;
  TDeviceStore& operator=(const TDeviceStore&) = delete;

  QString Error() const { return FError; }
  std::optional<TRememberedDevice> Find(const QByteArray& Fingerprint) const;
  // The device remembered under an Id (the start of its fingerprint).
  std::optional<TRememberedDevice> FindById(const QByteArray& Id) const;
  QList<TRememberedDevice> List() const;
  void Remember(const QByteArray& Fingerprint, const QString& Name, int64_t Now);
  void Seen(const QByteArray& Fingerprint, const QString& Name, int64_t Now);
  void Forget(const QByteArray& Fingerprint);

  // What the pairing limits hold until the user acts, kept across restarts.
  QList<QByteArray> BlockedIdentities() const;
  bool PairingPaused() const;
  void SaveLimits(const QList<QByteArray>& Blocked, bool Paused);

private:
  struct TCloser {
    void operator()(sqlite3* Db) const;
  };
  bool Open(const QString& Path);
  bool Exec(const char* Sql);

  std::unique_ptr<sqlite3, TCloser> FDb;
  QString FError;
};
