#include "app/library/media_list_store.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

TMediaListStore::TMediaListStore(const QString& FileName, const QString& Table)
    : FFile(FileName, Table,
            {{QStringLiteral("ID"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
             {QStringLiteral("Name"), QStringLiteral("VARCHAR(50)")},
             {QStringLiteral("Description"), QStringLiteral("VARCHAR(100)")},
             {QStringLiteral("Path"), QStringLiteral("VARCHAR(150)")},
             {QStringLiteral("Type"), QStringLiteral("VARCHAR(10)")},
             {QStringLiteral("DateAdded"), QStringLiteral("VARCHAR(25)")},
             {QStringLiteral("Position"), QStringLiteral("REAL"), true}}) {}

int64_t TMediaListStore::Append(const TMediaEntry& Entry) {
  int64_t id = 0;
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO %1 (Name, Description, Path, Type, DateAdded) VALUES (?, ?, ?, ?, ?)")
                  .arg(FFile.QuotedTable()));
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
  const char* order = Order == TMediaOrder::ByName ? "Name, ID" : Order == TMediaOrder::ByPath ? "Path, ID" : "ID";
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

TMediaEntry TMediaListStore::EntryFor(const QString& Path, const QDateTime& When) {
  TMediaEntry e;
  const int slash = Path.lastIndexOf(QLatin1Char('/'));
  e.Name = slash < 0 ? Path : Path.mid(slash + 1);
  const int dot = Path.lastIndexOf(QLatin1Char('.'));
  e.Type = dot < 0 ? Path : Path.mid(dot + 1);
  e.Description = e.Name + QStringLiteral(" Description");
  e.Path = Path;
  const QLocale locale;
  e.DateAdded = locale.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                locale.toString(When.time(), QLocale::LongFormat);
  return e;
}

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

std::optional<double> TMediaListStore::Position(const QString& Path) const {
  QSqlQuery q(FFile.Database());
  q.prepare(QStringLiteral("SELECT Position FROM %1 WHERE Path = ? ORDER BY ID DESC LIMIT 1").arg(FFile.QuotedTable()));
  q.addBindValue(Path);
  if (!q.exec() || !q.next() || q.value(0).isNull())
    return std::nullopt;
  return q.value(0).toDouble();
}
