/*
 * Keeps the program's options in the Options table, using the record with the lowest ID as the
 * only one that counts. Load, Save and SaveOpenReceived each hold the file open through a
 * TOpenFile for the length of the call, and the two that save do their work inside FFile.Write.
 * Saving updates that record or inserts it when the table is empty. A statement that fails while
 * saving is thrown as EDataSetError.
 */
#include "app/settings/options_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

template <typename T>
std::optional<T> Optional(const QVariant& V) {
  // A NULL would convert to 0, which is a valid window position, so it has to be told apart first.
  if (V.isNull())
    return std::nullopt;
  return static_cast<T>(V.toLongLong());
}

template <typename T>
QVariant Nullable(const std::optional<T>& V) {
  // An empty optional becomes an invalid QVariant, which is bound as NULL and read back as unset
  // by Optional.
  return V ? QVariant::fromValue<qlonglong>(*V) : QVariant();
}

// Closes the file on every way out.
struct TOpenFile {
  explicit TOpenFile(TSqlTableFile& F) : File(F) { File.Open(); }
  ~TOpenFile() { File.Close(); }
  TSqlTableFile& File;
};

// The ID of the first record; invalid when there is none.
QVariant FirstId(QSqlQuery& Q) {
  if (!Q.exec(QStringLiteral("SELECT ID FROM Options ORDER BY ID LIMIT 1")))
    throw EDataSetError(Q.lastError().text().toStdString());
  return Q.next() ? Q.value(0) : QVariant();
}

// Throwing ends the caller's work at once, so no later statement runs after a failed one.
void Run(QSqlQuery& Q) {
  if (!Q.exec())
    throw EDataSetError(Q.lastError().text().toStdString());
}

// The same format that Load parses LastUpdate with; change both together.
QString Now() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

} // namespace

TOptionsStore::TOptionsStore(const QString& FileName)
    : FFile(FileName, QStringLiteral("Options"),
            {{QStringLiteral("ID"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
             {QStringLiteral("Style"), QStringLiteral("VARCHAR(25)")},
             {QStringLiteral("Left"), QStringLiteral("INTEGER")},
             {QStringLiteral("Top"), QStringLiteral("INTEGER")},
             {QStringLiteral("Height"), QStringLiteral("INTEGER")},
             {QStringLiteral("Width"), QStringLiteral("INTEGER")},
             {QStringLiteral("UserNameDisp"), QStringLiteral("VARCHAR(50)")},
             {QStringLiteral("DownLoadFldr"), QStringLiteral("VARCHAR(200)")},
             {QStringLiteral("GridColor"), QStringLiteral("BIGINT")},
             {QStringLiteral("LastUpdate"), QStringLiteral("DATETIME")},
             {QStringLiteral("Volume"), QStringLiteral("REAL"), true},
             {QStringLiteral("Muted"), QStringLiteral("INTEGER"), true},
             {QStringLiteral("OpenFolder"), QStringLiteral("VARCHAR(1024)"), true},
             {QStringLiteral("OpenReceived"), QStringLiteral("INTEGER"), true},
             {QStringLiteral("ResumeMargin"), QStringLiteral("INTEGER"), true},
             {QStringLiteral("ScreenshotFormat"), QStringLiteral("VARCHAR(10)"), true},
             {QStringLiteral("ScreenshotFolder"), QStringLiteral("VARCHAR(1024)"), true},
             {QStringLiteral("ScreenshotTemplate"), QStringLiteral("VARCHAR(200)"), true}}) {}

std::optional<TOptionsRecord> TOptionsStore::Load() {
  TOpenFile open(FFile);
  // Declared after the TOpenFile, so the query is destroyed before the file is closed.
  QSqlQuery q(FFile.Database());
  if (!q.exec(QStringLiteral("SELECT Style, \"Left\", \"Top\", Height, Width, UserNameDisp, DownLoadFldr, GridColor, "
                             "LastUpdate FROM Options ORDER BY ID LIMIT 1")) ||
      !q.next())
    return std::nullopt;
  TOptionsRecord r;
  r.Style = q.value(0).toString();
  r.Left = Optional<int>(q.value(1));
  r.Top = Optional<int>(q.value(2));
  r.Height = Optional<int>(q.value(3));
  r.Width = Optional<int>(q.value(4));
  r.UserNameDisp = q.value(5).toString();
  r.DownLoadFldr = q.value(6).toString();
  r.GridColor = Optional<int64_t>(q.value(7));
  r.LastUpdate = QDateTime::fromString(q.value(8).toString(), Qt::ISODateWithMs);
  // These eight columns are queried apart from the first nine: when this query fails, the record
  // still carries the values read above and leaves these unset.
  if (q.exec(QStringLiteral("SELECT Volume, Muted, OpenFolder, OpenReceived, ResumeMargin, ScreenshotFormat, "
                            "ScreenshotFolder, ScreenshotTemplate FROM Options ORDER BY ID LIMIT 1")) &&
      q.next()) {
    const double volume = q.value(0).toDouble();
    // NULL reads as 0.0, which would mute the sound, so it is left unset. The finite test comes
    // before the clamp because clamp passes NaN through; a stored 1.7 becomes 1.0.
    if (!q.value(0).isNull() && std::isfinite(volume))
      r.Volume = std::clamp(volume, 0.0, 1.0);
    if (!q.value(1).isNull())
      r.Muted = q.value(1).toInt() != 0;
    r.OpenFolder = q.value(2).toString();
    if (!q.value(3).isNull())
      r.OpenReceived = q.value(3).toInt() != 0;
    r.ResumeMargin = Optional<int>(q.value(4));
    r.ScreenshotFormat = q.value(5).toString();
    r.ScreenshotFolder = q.value(6).toString();
    r.ScreenshotTemplate = q.value(7).toString();
  }
  return r;
}

void TOptionsStore::Save(const TOptionsRecord& Record) {
  TOpenFile open(FFile);
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    const QVariant id = FirstId(q);
    const QString columns = QStringLiteral("Style = ?, \"Left\" = ?, \"Top\" = ?, Height = ?, Width = ?, "
                                           "UserNameDisp = ?, DownLoadFldr = ?, GridColor = ?, LastUpdate = ?");
    q.prepare(id.isValid() ? QStringLiteral("UPDATE Options SET %1 WHERE ID = ?").arg(columns)
                           : QStringLiteral("INSERT INTO Options (Style, \"Left\", \"Top\", Height, Width, UserNameDisp, "
                                            "DownLoadFldr, GridColor, LastUpdate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values are bound by position, so this order must match the column lists of both statements.
    // The ID follows as the tenth value for UPDATE alone.
    q.addBindValue(Record.Style);
    q.addBindValue(Nullable(Record.Left));
    q.addBindValue(Nullable(Record.Top));
    q.addBindValue(Nullable(Record.Height));
    q.addBindValue(Nullable(Record.Width));
    q.addBindValue(Record.UserNameDisp);
    q.addBindValue(Record.DownLoadFldr);
    q.addBindValue(Nullable(Record.GridColor));
    // The time of saving is written; the LastUpdate in Record is ignored.
    q.addBindValue(Now());
    if (id.isValid())
      q.addBindValue(id);
    Run(q);
    // Taken before q is prepared again, as the new ID belongs to the insert just run. The second
    // UPDATE needs it to reach the same record.
    const QVariant row = id.isValid() ? id : q.lastInsertId();
    q.prepare(QStringLiteral("UPDATE Options SET Volume = ?, Muted = ?, OpenFolder = ?, ResumeMargin = ?, "
                             "ScreenshotFormat = ?, ScreenshotFolder = ?, ScreenshotTemplate = ? WHERE ID = ?"));
    q.addBindValue(Record.Volume ? QVariant(*Record.Volume) : QVariant());
    q.addBindValue(Record.Muted ? QVariant(int(*Record.Muted)) : QVariant());
    q.addBindValue(Record.OpenFolder);
    q.addBindValue(Nullable(Record.ResumeMargin));
    for (const QString* text : {&Record.ScreenshotFormat, &Record.ScreenshotFolder, &Record.ScreenshotTemplate})
      q.addBindValue(*text);
    q.addBindValue(row);
    Run(q);
    return true;
  });
}

// On an empty table this inserts a record holding just the option and the time. Load then returns
// a record whose other fields are unset, and a later Save updates that same record.
void TOptionsStore::SaveOpenReceived(bool On) {
  TOpenFile open(FFile);
  FFile.Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    const QVariant id = FirstId(q);
    q.prepare(id.isValid() ? QStringLiteral("UPDATE Options SET OpenReceived = ?, LastUpdate = ? WHERE ID = ?")
                           : QStringLiteral("INSERT INTO Options (OpenReceived, LastUpdate) VALUES (?, ?)"));
    q.addBindValue(int(On));
    q.addBindValue(Now());
    if (id.isValid())
      q.addBindValue(id);
    Run(q);
    return true;
  });
}

// Without a stored record Settings is left untouched and the result is false.
bool TOptionsStore::LoadInto(TSettings& Settings) {
  const std::optional<TOptionsRecord> stored = Load();
  if (!stored)
    return false;
  Settings.Take(*stored);
  return true;
}
