/*
 * Keeps one SQLite table in one file, reached through a Qt connection that the object names for
 * itself. Open drives the work: it connects, has Inspect grade the file, then creates the table,
 * adds the missing columns, or renames the file aside and starts afresh. Inspect leaves the column
 * count in FPresentColumns for AddMissingColumns, so it must run first. Both changes to the table
 * go through Write, which needs the connection open.
 */
#include "app/library/sql_table_file.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Qt keeps connections in a process-wide registry by name, and adding a name twice replaces the
// first connection; the counter gives each object its own.
QAtomicInteger<int> ConnectionCounter;

} // namespace

TSqlTableFile::TSqlTableFile(QString FileName, QString Table, std::vector<TSqlColumn> Columns)
    : FFileName(std::move(FileName)), FTable(std::move(Table)), FColumns(std::move(Columns)),
      FConnection(QStringLiteral("quillon-dataset-%1").arg(ConnectionCounter.fetchAndAddRelaxed(1))) {}

TSqlTableFile::~TSqlTableFile() {
  Close();
}

QString TSqlTableFile::Quoted(const QString& Identifier) {
  QString q = Identifier;
  q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

QString TSqlTableFile::QuotedTable() const {
  return Quoted(FTable);
}

QSqlDatabase TSqlTableFile::Database() const {
  // With false, a closed connection is handed back closed instead of being opened again.
  return QSqlDatabase::database(FConnection, false);
}

void TSqlTableFile::Close() {
  if (!QSqlDatabase::contains(FConnection))
    return;
  {
    // The inner scope ends this handle before removeDatabase, which expects no copy of the
    // connection to be in use.
    QSqlDatabase db = Database();
    db.close();
  }
  QSqlDatabase::removeDatabase(FConnection);
}

void TSqlTableFile::Open() {
  Close();
  FSetAside.clear();
  const bool existed = QFile::exists(FFileName);
  auto connect = [this] {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnection);
    db.setDatabaseName(FFileName);
    if (!db.open())
      throw EDataSetError(QStringLiteral("%1 cannot be opened: %2").arg(FFileName, db.lastError().text()).toStdString());
  };
  connect();
  TShape shape = existed ? Inspect() : TShape::Empty;
  if (shape == TShape::Bad) {
    // The connection must be closed before the rename; otherwise it would keep hold of the renamed
    // file. Connecting again then makes a new file under the old name.
    Close();
    SetAside();
    connect();
    shape = TShape::Empty;
  }
  if (shape == TShape::Empty)
    CreateTable();
  else if (shape == TShape::Older)
    AddMissingColumns();
}

// What the file holds: the expected table, no table at all (a new or empty
// file), or anything else.
TSqlTableFile::TShape TSqlTableFile::Inspect() {
  QSqlDatabase db = Database();
  QSqlQuery q(db);
  // A file that is not an SQLite database fails here ("file is not a
  // database"); a damaged one reports what is wrong instead of "ok".
  if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok"))
    return TShape::Bad;
  if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
    return TShape::Bad;
  if (q.value(0).toInt() == 0)
    return TShape::Empty;
  // For a table that does not exist this yields no rows, so a file holding only other tables ends
  // with i at 0 and is Bad.
  if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QuotedTable())))
    return TShape::Bad;
  size_t i = 0;
  while (q.next()) {
    // Columns are matched by position. Only the first word of the declared type counts, so
    // "INTEGER PRIMARY KEY" matches a reported "INTEGER".
    if (i >= FColumns.size() || q.value(1).toString() != FColumns[i].Name ||
        q.value(2).toString().compare(FColumns[i].Type.section(QLatin1Char(' '), 0, 0), Qt::CaseInsensitive) != 0)
      return TShape::Bad;
    ++i;
  }
  FPresentColumns = i;
  if (i == FColumns.size())
    return TShape::Good;
  // With seven columns expected and six found, i is 6 and AddMissingColumns starts at index 6.
  return i > 1 ? TShape::Older : TShape::Bad;
}

void TSqlTableFile::AddMissingColumns() {
  // One transaction covers all the columns: if the second fails, the first is undone too.
  Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    for (size_t i = FPresentColumns; i < FColumns.size(); ++i)
      if (!q.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(QuotedTable(), Quoted(FColumns[i].Name), FColumns[i].Type)))
        throw EDataSetError(QStringLiteral("%1: %2").arg(FFileName, q.lastError().text()).toStdString());
    return true;
  });
}

void TSqlTableFile::CreateTable() {
  QStringList defs;
  for (size_t i = 0; i < FColumns.size(); ++i)
    defs << Quoted(FColumns[i].Name) + QLatin1Char(' ') + FColumns[i].Type;
  const QString sql = QStringLiteral("CREATE TABLE %1 (%2)").arg(QuotedTable(), defs.join(QStringLiteral(", ")));
  Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(sql))
      throw EDataSetError(QStringLiteral("%1: %2").arg(FFileName, q.lastError().text()).toStdString());
    return true;
  });
}

void TSqlTableFile::SetAside() {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = FFileName + QStringLiteral(".bad-") + stamp;
  // A second file set aside within the same second gets "-2" after the stamp, the next "-3".
  for (int n = 2; QFile::exists(target); ++n)
    target = FFileName + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
  if (!QFile::rename(FFileName, target))
    throw EDataSetError(QStringLiteral("%1 is not a usable data file and cannot be renamed aside.").arg(FFileName).toStdString());
  // A journal left beside the old file belongs to it, not to the new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const QString journal = FFileName + QLatin1String(suffix);
    if (QFile::exists(journal))
      QFile::rename(journal, target + QLatin1String(suffix));
  }
  FSetAside = target;
}

bool TSqlTableFile::Write(const std::function<bool(QSqlDatabase&)>& Work) {
  // Work must not call Write itself: SQLite does not nest transactions, so the inner start would
  // fail and throw.
  QSqlDatabase db = Database();
  if (!db.transaction())
    throw EDataSetError(QStringLiteral("%1: %2").arg(FFileName, db.lastError().text()).toStdString());
  bool ok = false;
  try {
    ok = Work(db);
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!ok) {
    db.rollback();
    return false;
  }
  if (!db.commit()) {
    // The text is read first because a failing rollback would replace it.
    const QString error = db.lastError().text();
    db.rollback();
    throw EDataSetError(QStringLiteral("%1: %2").arg(FFileName, error).toStdString());
  }
  return true;
}
