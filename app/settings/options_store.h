// "Options.cds": one table "Options" whose first record (in ID order) holds
// the options.
#pragma once

#include "app/library/sql_table_file.h"
#include "app/settings/options_record.h"
#include "app/settings/settings.h"

#include <optional>

class TOptionsStore {
public:
  explicit TOptionsStore(const QString& FileName);

  // Opens (making an empty file when missing; see TSqlTableFile::Open) and
  // reads the first record; none when the file holds no record. The file is
  // closed again.
  std::optional<TOptionsRecord> Load();
  // Writes Record over the first record (or as the first one), stamping
  // LastUpdate with the local time; the file is closed again.
  void Save(const TOptionsRecord& Record);
  // Writes OpenReceived alone into the first record (made, its other
  // fields empty, when there is none); the file is closed again.
  void SaveOpenReceived(bool On);

  // The settings: the stored record laid over Settings (false, Settings
  // unchanged, when the file holds no record); and Settings written as the
  // record (OpenReceived left as stored, as Save does).
  bool LoadInto(TSettings& Settings);
  void Save(const TSettings& Settings) { Save(Settings.Record()); }

  const QString& SetAsideName() const { return FFile.SetAsideName(); }
  const QString& FileName() const { return FFile.FileName(); }

private:
  TSqlTableFile FFile;
};
