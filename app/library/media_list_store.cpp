/*
 * Keeps a list of media in one table of an SQLite file, and reads it back whole, as IDs alone, or
 * as entries for given IDs. Changes run inside FFile.Write and throw EDataSetError when their
 * statement fails, whereas queries report a failure as an empty or zero result. Ids stands apart:
 * it is static and opens its own read-only connection, so a worker thread can call it while the
 * main thread uses the store. Its result feeds EntriesWithIds, and IdsAfter adds what was appended
 * since.
 */
#include "app/library/media_list_store.h"

#include <QHash>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <memory>

namespace {

// ID as the second key gives equal names or paths a fixed order, so repeated reads list them
// alike. The result goes into the SQL as text, since a column name cannot be bound as a parameter;
// it comes only from these constants.
const char* OrderBy(TMediaOrder Order) {
  return Order == TMediaOrder::ByName ? "Name, ID" : Order == TMediaOrder::ByPath ? "Path, ID" : "ID";
}

} // namespace

TMediaListStore::TMediaListStore(const QString& FileName, const QString& Table)
    : FFile(FileName, Table,
            {{QStringLiteral("ID"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
             {QStringLiteral("Name"), QStringLiteral("VARCHAR(50)")},
             {QStringLiteral("Description"), QStringLiteral("VARCHAR(100)")},
             {QStringLiteral("Path"), QStringLiteral("VARCHAR(150)")},
             {QStringLiteral("Type"), QStringLiteral("VARCHAR(10)")},
             {QStringLiteral("DateAdded"), QStringLiteral("VARCHAR(25)")},
             {QStringLiteral("Position"), QStringLiteral("REAL"), true}}) {}

// Returns the ID the database gave the new row; Entry.ID is ignored. Position is not written here,
// so a new row has none until SetPosition is called.
int64_t TMediaListStore::Append(const TMediaEntry& Entry) {
  int64_t id = 0;
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO %1 (Name, Description, Path, Type, DateAdded) VALUES (?, ?, ?, ?, ?)")
                  .arg(FFile.QuotedTable()));
    // The values are bound by place, so this order must match the column list of the INSERT.
    for (const QString* v : {&Entry.Name, &Entry.Description, &Entry.Path, &Entry.Type, &Entry.DateAdded})
      q.addBindValue(*v);
    if (!q.exec())
      throw EDataSetError(q.lastError().text().toStdString());
    id = q.lastInsertId().toLongLong();
    return true;
  });
  return id;
}

QList<TMediaEntry> TMediaListStore::Entries(TMediaOrder Order) const {
  const char* order = OrderBy(Order);
  QSqlQuery q(FFile.Database());
  QList<TMediaEntry> entries;
  if (!q.exec(QStringLiteral("SELECT ID, Name, Description, Path, Type, DateAdded FROM %1 ORDER BY %2")
                  .arg(FFile.QuotedTable(), QLatin1String(order))))
    return entries;
  while (q.next())
    entries.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                    q.value(4).toString(), q.value(5).toString()});
  return entries;
}

int TMediaListStore::Count() const {
  QSqlQuery q(FFile.Database());
  // A failed query counts as 0, the same as an empty table.
  return q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(FFile.QuotedTable())) && q.next() ? q.value(0).toInt() : 0;
}

bool TMediaListStore::Remove(int64_t ID) {
  bool removed = false;
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(FFile.QuotedTable()));
    q.addBindValue(QVariant::fromValue<qlonglong>(ID));
    if (!q.exec())
      throw EDataSetError(q.lastError().text().toStdString());
    // Deleting an ID that is not there is no error: no row is affected and the result is false.
    removed = q.numRowsAffected() > 0;
    return true;
  });
  return removed;
}

void TMediaListStore::RemoveAll() {
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("DELETE FROM %1").arg(FFile.QuotedTable())))
      throw EDataSetError(q.lastError().text().toStdString());
    return true;
  });
}

// False means that no row has this ID. Writing the text a row already has still counts as a
// change, because SQLite counts the rows matched.
bool TMediaListStore::SetDescription(int64_t ID, const QString& Description) {
  bool changed = false;
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE %1 SET Description = ? WHERE ID = ?").arg(FFile.QuotedTable()));
    q.addBindValue(Description);
    q.addBindValue(QVariant::fromValue<qlonglong>(ID));
    if (!q.exec())
      throw EDataSetError(q.lastError().text().toStdString());
    changed = q.numRowsAffected() > 0;
    return true;
  });
  return changed;
}

// Builds an entry from the path alone, without touching the file or the database; ID is left for
// Append to obtain. "/music/a.b.mp3" gives the name "a.b.mp3", the type "mp3" and the description
// "a.b.mp3 Description".
TMediaEntry TMediaListStore::EntryFor(const QString& Path, const QDateTime& When) {
  TMediaEntry e;
  const int slash = Path.lastIndexOf(QLatin1Char('/'));
  e.Name = slash < 0 ? Path : Path.mid(slash + 1);
  const int dot = Path.lastIndexOf(QLatin1Char('.'));
  e.Type = dot < 0 ? Path : Path.mid(dot + 1);
  e.Description = e.Name + QStringLiteral(" Description");
  e.Path = Path;
  const QLocale locale;
  // The date is stored as text in the form of the user's locale, fit for display but not for
  // sorting; the order of adding comes from ID.
  e.DateAdded = locale.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                locale.toString(When.time(), QLocale::LongFormat);
  return e;
}

// --- what the grids read ------------------------------------------------------

namespace {

std::vector<int64_t> IdColumn(QSqlQuery& q) {
  std::vector<int64_t> ids;
  while (q.next())
    ids.push_back(q.value(0).toLongLong());
  return ids;
}

} // namespace

// SQLite's own interface, not Qt SQL: a Qt SQL connection on this thread
// would go through Qt's process-wide connection registry (added and removed
// under its lock) for every load, while the main thread uses it too.
std::vector<int64_t> TMediaListStore::Ids(const QString& FileName, const QString& Table, TMediaOrder Order) {
  std::vector<int64_t> ids;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(FileName.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite can hand back a connection even when opening fails, so it is owned before the result is
  // looked at and is closed on that path too.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (opened != SQLITE_OK)
    return ids;
  sqlite3_busy_timeout(db.get(), 5000); // as Qt's connections: wait out a write of the main thread
  const QByteArray sql = QStringLiteral("SELECT ID FROM %1 ORDER BY %2")
                             .arg(TSqlTableFile::Quoted(Table), QLatin1String(OrderBy(Order)))
                             .toUtf8();
  sqlite3_stmt* rawStatement = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.constData(), int(sql.size()), &rawStatement, nullptr) != SQLITE_OK)
    return ids;
  // Declared after the connection and so destroyed before it: sqlite3_close refuses to close a
  // connection that still has an unfinalized statement.
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, &sqlite3_finalize);
  while (sqlite3_step(statement.get()) == SQLITE_ROW)
    ids.push_back(sqlite3_column_int64(statement.get(), 0));
  return ids;
}

// After itself is excluded, so passing the last known ID returns only newer rows. AUTOINCREMENT
// does not reuse the IDs of deleted rows, so a new entry cannot hide below that mark.
std::vector<int64_t> TMediaListStore::IdsAfter(int64_t After) const {
  QSqlQuery q(FFile.Database());
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT ID FROM %1 WHERE ID > ? ORDER BY ID").arg(FFile.QuotedTable()));
  q.addBindValue(QVariant::fromValue<qlonglong>(After));
  if (!q.exec())
    return {};
  return IdColumn(q);
}

// Returns the entries in the order of Ids, leaving out those no longer stored, so the result can
// be shorter than the request and positions in it need not match.
QList<TMediaEntry> TMediaListStore::EntriesWithIds(std::span<const int64_t> Ids) const {
  QList<TMediaEntry> entries;
  if (Ids.empty())
    return entries;
  QSqlQuery q(FFile.Database());
  q.setForwardOnly(true);
  QString marks = QStringLiteral("?");
  // One placeholder for each ID: three IDs make "?,?,?". SQLite limits the parameters of a
  // statement, so callers should ask in pages rather than for a whole list.
  for (size_t i = 1; i < Ids.size(); ++i)
    marks += QStringLiteral(",?");
  q.prepare(QStringLiteral("SELECT ID, Name, Description, Path, Type, DateAdded FROM %1 WHERE ID IN (%2)")
                .arg(FFile.QuotedTable(), marks));
  for (int64_t id : Ids)
    q.addBindValue(QVariant::fromValue<qlonglong>(id));
  if (!q.exec())
    return entries;
  // IN says nothing about the order of the rows, so they are collected by ID first and then put in
  // the order asked for.
  QHash<int64_t, TMediaEntry> found;
  found.reserve(static_cast<qsizetype>(Ids.size()));
  while (q.next()) {
    const int64_t id = q.value(0).toLongLong();
    found.insert(id, {id, q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                      q.value(5).toString()});
  }
  entries.reserve(found.size());
  for (int64_t id : Ids) {
    const auto it = found.constFind(id);
    if (it != found.constEnd())
      entries.append(*it);
  }
  return entries;
}

bool TMediaListStore::ContainsPath(const QString& Path) const {
  QSqlQuery q(FFile.Database());
  q.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE Path = ? LIMIT 1").arg(FFile.QuotedTable()));
  q.addBindValue(Path);
  return q.exec() && q.next();
}

void TMediaListStore::MakeIndexes() {
  // Only speed depends on them: a file that cannot take them (read-only)
  // is used without.
  try {
    FFile.Write([&](QSqlDatabase& db) {
      QSqlQuery q(db);
      // SQLite ends each index entry with the row's ID, so these also serve the orders "Name, ID"
      // and "Path, ID" without a sort. The one on Path helps the lookups by path as well. The
      // table's name is part of the index name because index names are shared by the whole
      // database.
      for (const char* column : {"Name", "Path"}) {
        const QString index = TSqlTableFile::Quoted(FFile.Table() + QLatin1Char('_') + QLatin1String(column));
        if (!q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                        .arg(index, FFile.QuotedTable(), QLatin1String(column))))
          return false;
      }
      return true;
    });
  } catch (const EDataSetError& e) {
    qWarning("quillon: %s is read without its indexes: %s", qPrintable(FFile.FileName()), e.what());
  }
}

// A path can be stored several times; only its newest row gets the position. With rows 3 and 9 for
// one path, row 9 is updated. For an unknown path max(ID) is NULL, which equals no ID, so nothing
// changes and the result is false.
bool TMediaListStore::SetPosition(const QString& Path, double Seconds) {
  bool changed = false;
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE %1 SET Position = ? WHERE ID = (SELECT max(ID) FROM %1 WHERE Path = ?)")
                  .arg(FFile.QuotedTable()));
    q.addBindValue(Seconds);
    q.addBindValue(Path);
    if (!q.exec())
      throw EDataSetError(q.lastError().text().toStdString());
    changed = q.numRowsAffected() > 0;
    return true;
  });
  return changed;
}

// Reads the same newest row that SetPosition writes. If that row has no position yet, the answer
// is none, even when an older row of the path has one.
std::optional<double> TMediaListStore::Position(const QString& Path) const {
  QSqlQuery q(FFile.Database());
  q.prepare(QStringLiteral("SELECT Position FROM %1 WHERE Path = ? ORDER BY ID DESC LIMIT 1").arg(FFile.QuotedTable()));
  q.addBindValue(Path);
  if (!q.exec() || !q.next() || q.value(0).isNull())
    return std::nullopt;
  return q.value(0).toDouble();
}
