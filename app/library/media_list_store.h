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
#include <span>
#include <vector>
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
  void Open() {
    FFile.Open();
    MakeIndexes();
  }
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

  // --- what the grids read: IDs in order, rows by ID ----------------------
  // The IDs of all entries of the list Table in FileName, in Order (ties by
  // name or path in ID order). Read through a connection of its own and
  // needing no store: any thread may call it, so that a long list is
  // ordered away from the main thread.
  static std::vector<int64_t> Ids(const QString& FileName, const QString& Table, TMediaOrder Order);
  // The IDs above After, ascending: the entries appended since.
  std::vector<int64_t> IdsAfter(int64_t After) const;
  // The entries with these IDs, in the order given; IDs not found are
  // left out.
  QList<TMediaEntry> EntriesWithIds(std::span<const int64_t> Ids) const;
  bool ContainsPath(const QString& Path) const;
  // Indexes on Name and Path, so that ordering and looking up a path stay
  // quick with many entries; made once per file, when it can be written.
  void MakeIndexes();
  // Where the latest entry of Path was left (seconds from its start); none
  // when Path has no entry or its latest entry was never left part-way.
  // SetPosition is false when Path has no entry.
  bool SetPosition(const QString& Path, double Seconds);
  std::optional<double> Position(const QString& Path) const;

private:
  TSqlTableFile FFile;
};
