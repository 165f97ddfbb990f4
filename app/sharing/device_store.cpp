/*
 * Keeps paired devices, blocked identities and the pairing pause in three SQLite tables over one
 * connection. The constructor opens the file, moves an unusable one aside and falls back to
 * memory, and the other methods work on the connection that results. Queries go through
 * short-lived prepared statements with bound values. Reads turn a failure into an empty result,
 * and writes do not report one.
 */
#include "app/sharing/device_store.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// A prepared statement, finalized with its scope.
class TStatement {
public:
  // A failed prepare or a missing connection leaves FStmt null; Ok, Step and Run then give false.
  TStatement(sqlite3* Db, const char* Sql) {
    if (Db)
      sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  bool Ok() const { return FStmt != nullptr; }
  // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite copy the bytes,
  // which the text overload needs because its UTF-8 buffer ends with the call.
  void Bind(int I, const QByteArray& B) { sqlite3_bind_blob(FStmt, I, B.constData(), static_cast<int>(B.size()), SQLITE_TRANSIENT); }
  void Bind(int I, const QString& S) {
    const QByteArray u = S.toUtf8();
    sqlite3_bind_text(FStmt, I, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
  }
  void Bind(int I, int64_t V) { sqlite3_bind_int64(FStmt, I, V); }
  // The end of the results and an error both give false.
  bool Step() { return FStmt && sqlite3_step(FStmt) == SQLITE_ROW; }
  int64_t Int(int Column) const { return sqlite3_column_int64(FStmt, Column); }
  QByteArray Blob(int Column) const {
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(FStmt, Column)), sqlite3_column_bytes(FStmt, Column));
  }
  // A row counts as success too, since Open's check may meet a stored device.
  bool Run() {
    if (!FStmt)
      return false;
    const int rc = sqlite3_step(FStmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  // Reads columns by position, so a SELECT used with it must list fingerprint, name, paired_at and
  // last_seen in this order.
  TRememberedDevice Row() const {
    TRememberedDevice d;
    d.Fingerprint = Blob(0);
    d.Name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(FStmt, 1)), sqlite3_column_bytes(FStmt, 1));
    d.PairedAt = sqlite3_column_int64(FStmt, 2);
    d.LastSeen = sqlite3_column_int64(FStmt, 3);
    return d;
  }

private:
  sqlite3_stmt* FStmt = nullptr;
};


} // namespace

void TDeviceStore::TCloser::operator()(sqlite3* Db) const { sqlite3_close_v2(Db); }

TDeviceStore::TDeviceStore(const QString& Path) {
  if (Path.isEmpty()) {
    Open(QStringLiteral(":memory:"));
    return;
  }
  if (Open(Path))
    return;
  // Unreadable as a store: keep it aside and start again.
  FDb.reset();
  const QString aside = Path + QStringLiteral(".bad");
  // QFile::rename does not overwrite, so an older set-aside file has to go first; only the latest
  // is kept.
  QFile::remove(aside);
  QFile::rename(Path, aside);
  FError = QStringLiteral("%1 could not be read and was set aside as %2.").arg(Path, aside);
  if (!Open(Path))
    Open(QStringLiteral(":memory:"));
}

TDeviceStore::~TDeviceStore() = default;

bool TDeviceStore::Open(const QString& Path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(Path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before rc is looked
  // at; otherwise it would leak.
  FDb.reset(raw);
  if (rc != SQLITE_OK)
    return false;
  sqlite3_busy_timeout(raw, 2000);
  if (!Exec("CREATE TABLE IF NOT EXISTS devices (fingerprint BLOB PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
            "paired_at INTEGER NOT NULL, last_seen INTEGER NOT NULL)"))
    return false;
  if (!Exec("CREATE TABLE IF NOT EXISTS blocked (fingerprint BLOB PRIMARY KEY NOT NULL)") ||
      !Exec("CREATE TABLE IF NOT EXISTS pairing (paused INTEGER NOT NULL)"))
    return false;
  // CREATE TABLE IF NOT EXISTS accepts a devices table with other columns; naming the columns here
  // makes such a file fail.
  TStatement check(raw, "SELECT fingerprint, name, paired_at, last_seen FROM devices LIMIT 1");
  return check.Ok() && check.Run();
}

bool TDeviceStore::Exec(const char* Sql) { return FDb && sqlite3_exec(FDb.get(), Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<TRememberedDevice> TDeviceStore::Find(const QByteArray& Fingerprint) const {
  TStatement s(FDb.get(), "SELECT fingerprint, name, paired_at, last_seen FROM devices WHERE fingerprint = ?");
  s.Bind(1, Fingerprint);
  if (s.Step())
    return s.Row();
  return std::nullopt;
}

std::optional<TRememberedDevice> TDeviceStore::FindById(const QByteArray& Id) const {
  // On a blob substr counts bytes: an Id of 4 bytes is compared with the first 4 of the
  // fingerprint.
  TStatement s(FDb.get(), "SELECT fingerprint, name, paired_at, last_seen FROM devices WHERE substr(fingerprint, 1, ?) = ?");
  s.Bind(1, static_cast<int64_t>(Id.size()));
  s.Bind(2, Id);
  // An empty Id would equal the empty start of every fingerprint and so match any device.
  if (Id.isEmpty() || !s.Step())
    return std::nullopt;
  return s.Row();
}

QList<TRememberedDevice> TDeviceStore::List() const {
  QList<TRememberedDevice> list;
  TStatement s(FDb.get(), "SELECT fingerprint, name, paired_at, last_seen FROM devices ORDER BY paired_at, name");
  while (s.Step())
    list.append(s.Row());
  return list;
}

void TDeviceStore::Remember(const QByteArray& Fingerprint, const QString& Name, int64_t Now) {
  // A device already stored gets a new name and last_seen but keeps paired_at, which List sorts
  // by.
  TStatement s(FDb.get(), "INSERT INTO devices (fingerprint, name, paired_at, last_seen) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT(fingerprint) DO UPDATE SET name = excluded.name, last_seen = excluded.last_seen");
  s.Bind(1, Fingerprint);
  s.Bind(2, Name);
  s.Bind(3, Now);
  s.Bind(4, Now);
  s.Run();
}

void TDeviceStore::Seen(const QByteArray& Fingerprint, const QString& Name, int64_t Now) {
  // Unlike Remember this adds no row: an unknown fingerprint changes nothing.
  TStatement s(FDb.get(), "UPDATE devices SET name = ?, last_seen = ? WHERE fingerprint = ?");
  s.Bind(1, Name);
  s.Bind(2, Now);
  s.Bind(3, Fingerprint);
  s.Run();
}

void TDeviceStore::Forget(const QByteArray& Fingerprint) {
  TStatement s(FDb.get(), "DELETE FROM devices WHERE fingerprint = ?");
  s.Bind(1, Fingerprint);
  s.Run();
}

QList<QByteArray> TDeviceStore::BlockedIdentities() const {
  QList<QByteArray> list;
  TStatement s(FDb.get(), "SELECT fingerprint FROM blocked ORDER BY fingerprint");
  while (s.Step())
    list.append(s.Blob(0));
  return list;
}

bool TDeviceStore::PairingPaused() const {
  // No row, as in a new file, means not paused.
  TStatement s(FDb.get(), "SELECT paused FROM pairing LIMIT 1");
  return s.Step() && s.Int(0) != 0;
}

void TDeviceStore::SaveLimits(const QList<QByteArray>& Blocked, bool Paused) {
  // One transaction covers both tables, so that a crash partway leaves the earlier limits on disk.
  Exec("BEGIN");
  Exec("DELETE FROM blocked");
  for (const QByteArray& fingerprint : Blocked) {
    TStatement s(FDb.get(), "INSERT OR IGNORE INTO blocked (fingerprint) VALUES (?)");
    s.Bind(1, fingerprint);
    s.Run();
  }
  Exec("DELETE FROM pairing");
  TStatement s(FDb.get(), "INSERT INTO pairing (paused) VALUES (?)");
  s.Bind(1, static_cast<int64_t>(Paused ? 1 : 0));
  s.Run();
  Exec("COMMIT");
}
