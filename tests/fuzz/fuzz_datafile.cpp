// Fuzz target: a data file ("Favorites.cds", "Options.cds") of arbitrary
// bytes, opened as the window opens it at start-up and read.
//
// Opening checks the file and sets an unusable one aside; a usable one is
// read back whole. Seeds (small valid files, 512-byte pages) are written to
// seeds-datafile/ beside the executable when it starts; scripts/fuzz.sh
// passes that folder.
#include "app/library/media_list_store.h"
#include "app/settings/options_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* Work = nullptr;

// Rewrites File with 512-byte pages, so that a seed fits the fuzzer's
// input size.
void Compact(const QString& File) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("compact"));
    db.setDatabaseName(File);
    if (db.open()) {
      QSqlQuery q(db);
      q.exec(QStringLiteral("PRAGMA page_size=512"));
      q.exec(QStringLiteral("VACUUM"));
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("compact"));
}

void MakeSeeds(const QString& Folder) {
  QDir().mkpath(Folder);
  {
    TMediaListStore favorites(Folder + QStringLiteral("/favorites.cds"), QStringLiteral("Favorites"));
    favorites.Open();
    favorites.Append(TMediaListStore::EntryFor(QStringLiteral("/media/clip.mp4"), QDateTime::currentDateTime()));
    favorites.Append(TMediaListStore::EntryFor(QStringLiteral("http://radio.example/live"), QDateTime::currentDateTime()));
  }
  {
    TOptionsStore options(Folder + QStringLiteral("/options.cds"));
    TOptionsRecord r;
    r.Style = QStringLiteral("Dark.style");
    r.Left = 10;
    r.Top = 20;
    r.Width = 900;
    r.Height = 700;
    r.GridColor = 0xFF00FF00;
    options.Save(r);
  }
  Compact(Folder + QStringLiteral("/favorites.cds"));
  Compact(Folder + QStringLiteral("/options.cds"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  Work = new QTemporaryDir;
  MakeSeeds(QCoreApplication::applicationDirPath() + QStringLiteral("/seeds-datafile"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const QByteArray bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  const QString favoritesFile = Work->filePath(QStringLiteral("Favorites.cds"));
  const QString optionsFile = Work->filePath(QStringLiteral("Options.cds"));
  for (const QString& file : {favoritesFile, optionsFile}) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
      std::abort();
  }
  try {
    TMediaListStore favorites(favoritesFile, QStringLiteral("Favorites"));
    favorites.Open();
    for (const TMediaEntry& e : favorites.Entries(TMediaOrder::ByName))
      (void)e.Path.size();
    (void)favorites.Count();
  } catch (const EDataSetError&) {
  }
  try {
    TOptionsStore options(optionsFile);
    (void)options.Load();
  } catch (const EDataSetError&) {
  }
  // Set-aside copies would pile up.
  for (const QString& name : QDir(Work->path()).entryList(QDir::Files))
    QFile::remove(Work->filePath(name));
  return 0;
}
