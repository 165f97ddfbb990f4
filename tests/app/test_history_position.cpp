// Where each medium was left: the position column of the lists, on the
// latest entry of a path, and files of the six-field shape that gain it.
#include "app/library/media_list_store.h"
#include "tests/app/app_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

// Runs the list store against a real database file in a start folder: one test fills a History
// list and reads it back through a second store, the other builds an older table by hand and lets
// the store open it. Position returns an optional, so "never left" stays distinct from being left
// at 0 seconds.
TEST(HistoryPosition, KeptOnTheLatestEntryOfAPath) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("History.cds");
  {
    TMediaListStore history(file, "History");
    history.Open();
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_FALSE(history.SetPosition("/m/a.mp4", 10)) << "no entry yet";
    history.Append(TMediaListStore::EntryFor("/m/a.mp4", now));
    EXPECT_EQ(history.Position("/m/a.mp4"), std::nullopt) << "never left";
    // 42.5 has an exact binary form, so the equality check below needs no tolerance.
    EXPECT_TRUE(history.SetPosition("/m/a.mp4", 42.5));
    history.Append(TMediaListStore::EntryFor("/m/b.mp4", now));
    EXPECT_EQ(history.Position("/m/a.mp4"), 42.5);
    // Played again: the new entry has no position until it is left.
    history.Append(TMediaListStore::EntryFor("/m/a.mp4", now));
    EXPECT_EQ(history.Position("/m/a.mp4"), std::nullopt);
    EXPECT_TRUE(history.SetPosition("/m/a.mp4", 7));
    EXPECT_EQ(history.Position("/m/b.mp4"), std::nullopt);
    EXPECT_EQ(history.Position("/m/A.mp4"), std::nullopt) << "paths match exactly";
  }
  // The first store ended with its block, so this one can know the 7 only from the file. The count
  // is 3 (a, b, a again) because appending a known path adds an entry instead of replacing the old
  // one.
  TMediaListStore history(file, "History");
  history.Open();
  EXPECT_EQ(history.Position("/m/a.mp4"), 7.0) << "kept in the file";
  EXPECT_EQ(history.Count(), 3);
}

TEST(HistoryPosition, SixFieldFilesOpenAndGainTheColumn) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("History.cds");
  {
    // The inner block destroys the database handle and the query before removeDatabase runs; Qt
    // warns that the connection is still in use if either outlives it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("six"));
    db.setDatabaseName(file);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("CREATE TABLE History (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(50), Description "
                       "VARCHAR(100), Path VARCHAR(150), Type VARCHAR(10), DateAdded VARCHAR(25))"));
    ASSERT_TRUE(q.exec("INSERT INTO History (Name, Description, Path, Type, DateAdded) VALUES "
                       "('a.mp4', 'a.mp4 Description', '/m/a.mp4', 'mp4', '1/2/26 10:00:00')"));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("six"));
  TMediaListStore history(file, "History");
  history.Open();
  EXPECT_TRUE(history.SetAsideName().isEmpty()) << "not set aside";
  ASSERT_EQ(history.Count(), 1);
  EXPECT_EQ(history.Entries(TMediaOrder::ByID)[0].Description, "a.mp4 Description");
  EXPECT_EQ(history.Position("/m/a.mp4"), std::nullopt);
  // Success here shows the old row can now hold a position, where a moment ago it had none.
  EXPECT_TRUE(history.SetPosition("/m/a.mp4", 61));
  EXPECT_EQ(history.Position("/m/a.mp4"), 61.0);
}
