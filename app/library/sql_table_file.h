// One data-set file: an SQLite database holding one table of a fixed shape.
//
// Opening checks the file: a file that is not a database, a damaged one or
// one whose table has another shape is renamed aside
// ("<file>.bad-<yyyyMMdd-HHmmss>") and an empty table is made in a new file,
// so nothing is overwritten silently. Every write runs in a transaction.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

struct TSqlColumn {
  QString Name;
  QString Type; // as declared; the first column is the auto-increment key
};

// A data-set file that can be neither opened nor created.
class EDataSetError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSqlTableFile {
public:
  TSqlTableFile(QString FileName, QString Table, std::vector<TSqlColumn> Columns);
  ~TSqlTableFile();
  TSqlTableFile(const TSqlTableFile&) = delete;
  TSqlTableFile& operator=(const TSqlTableFile&) = delete;

  // Opens the file, making it when missing; throws EDataSetError when that
  // fails. A file that had to be set aside is named by SetAsideName().
  void Open();
  void Close();

  const QString& FileName() const { return FFileName; }
  const QString& Table() const { return FTable; }
  // The name the previous, unusable file now has (empty when none).
  const QString& SetAsideName() const { return FSetAside; }

  QSqlDatabase Database() const;
  // Runs Work in a transaction; commits when it returns true, else rolls
  // back. Throws EDataSetError when the database refuses.
  bool Write(const std::function<bool(QSqlDatabase&)>& Work);
  // The table's name and a column's, quoted for SQL.
  QString QuotedTable() const;
  static QString Quoted(const QString& Identifier);

private:
  // Older: the table holds the first columns only, as files written before
  // the later columns were added; those are added, empty.
  enum class TShape { Good, Empty, Bad, Older };
  TShape Inspect();
  void CreateTable();
  void AddMissingColumns();
  void SetAside();

  QString FFileName;
  QString FTable;
  std::vector<TSqlColumn> FColumns;
  QString FConnection;
  QString FSetAside;
  size_t FPresentColumns = 0; // columns the file's table holds, as Inspect found them
};
