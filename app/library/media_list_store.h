// The Favorites and History lists: one table each ("Favorites" in
// "Favorites.cds", "History" in "History.cds") with the fields ID, Name,
// Description, Path, Type, DateAdded, and Position (where the medium was
// left, added after the first six: files without it gain it). Values longer than the declared sizes
// are kept whole.
#pragma once

#include "app/library/sql_table_file.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct TMediaEntry {
  int64_t ID = 0;
  QString Name, Description, Path, Type, DateAdded;
};

enum class TMediaOrder { ByID, ByName, ByPath };

class TMediaListStore {
public:
  // Table: "Favorites" or "History"; FileName: the ".cds" file.
  TMediaListStore(const QString& FileName, const QString& Table);

  // See TSqlTableFile::Open.
  void Open() { FFile.Open(); }
  void Close() { FFile.Close(); }
  const QString& SetAsideName() const { return FFile.SetAsideName(); }
  const QString& FileName() const { return FFile.FileName(); }
  TSqlTableFile& File() { return FFile; }

  // Adds an entry (its ID is assigned); returns the new ID.
  int64_t Append(const TMediaEntry& Entry);
  QList<TMediaEntry> Entries(TMediaOrder Order) const;
  int Count() const;
  bool Remove(int64_t ID);
  void RemoveAll();
  bool SetDescription(int64_t ID, const QString& Description);

  // An entry for a path or address: Name is the text after the last "/"
  // (the whole path without one), Type the text after the last "." (the
  // whole path without one), Description Name + " Description", DateAdded
  // When in the locale's short date and long time.
  static TMediaEntry EntryFor(const QString& Path, const QDateTime& When);

  // Where the latest entry of Path was left (seconds from its start); none
  // when Path has no entry or its latest entry was never left part-way.
  // SetPosition is false when Path has no entry.
  bool SetPosition(const QString& Path, double Seconds);
  std::optional<double> Position(const QString& Path) const;

private:
  TSqlTableFile FFile;
};
