// Favorites and History: the model over a list file, and the two grids of
// the main window driven with clicks, keys and the pop-up menu.
#include "app/library/media_list_model.h"
#include "tests/app/window_fixture.h"
#include "tests/fixtures.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QHeaderView>
#include <QSqlQuery>

namespace {

using Col = TMediaListModel::TColumn;

// Waits until the list has been read in its order.
void WaitLoaded(const QAbstractItemModel* Model) {
  // The cast is unchecked, so the model handed in must really be a TMediaListModel, the grids'
  // models included.
  auto* m = static_cast<const TMediaListModel*>(Model);
  // The wait runs the event loop. EXPECT lets a timeout be recorded while the calling test goes
  // on, with whatever the model then holds.
  EXPECT_TRUE(QTest::qWaitFor([m] { return !m->Loading(); }, 10000));
}

// Waits first, so callers may read straight after SetOrder. An invalid value turns into an empty
// string here, so a missing row and an empty cell look alike.
QString Cell(const QAbstractItemModel* Model, int Row, int Column) {
  WaitLoaded(Model);
  return Model->data(Model->index(Row, Column)).toString();
}

// The Name column from the top down.
QStringList Names(const QAbstractItemModel* Model) {
  WaitLoaded(Model);
  QStringList names;
  for (int r = 0; r < Model->rowCount(); ++r)
    names << Cell(Model, r, Col::colName);
  return names;
}

// A double click as the platform delivers it: press, release, double
// click, release.
void DoubleClick(QTableView* Grid, int Row, int Column) {
  const QPoint at = TTestWindow::CellCentre(Grid, Row, Column);
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(Grid->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(Grid->viewport(), Qt::LeftButton, {}, at);
}

// Returns the new row's ID as Append gives it, for tests that later remove that row through the
// store.
int64_t Add(TMediaListStore& Store, const QString& Path) {
  return Store.Append(TMediaListStore::EntryFor(Path, QDateTime::currentDateTime()));
}

class MediaListModelTest : public ::testing::Test {
protected:
  // Store is constructed along with the fixture, before the folders are prepared, so opening it
  // waits until here. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(Start.Folders.Prepare(), QString());
    Store.Open();
  }
  // Must stay declared before Store, whose initializer asks it for the file's path. Members are
  // destroyed in reverse, so the store goes while the folder object still exists.
  TStartFolder Start;
  TMediaListStore Store{Start.Folders.DataFile("History.cds"), "History"};
};

} // namespace

// More rows than a few pages, read from any place, in each order.
TEST_F(MediaListModelTest, ShowsSixTitledColumnsInEachOrderAcrossPages) {
  const int count = 1000;
  // One transaction for all.
  Store.File().Write([&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.prepare("INSERT INTO History (Name, Description, Path, Type, DateAdded) VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < count; ++i) {
      // Names run against the IDs and folders cycle through seven, so the three orders differ: i =
      // 0 gives /m/0/n0999.mp4 and i = 999 gives /m/5/n0000.mp4. Padding to four digits makes text
      // order equal number order.
      const TMediaEntry e = TMediaListStore::EntryFor(
          QStringLiteral("/m/%1/n%2.mp4").arg(i % 7).arg(count - 1 - i, 4, 10, QLatin1Char('0')), QDateTime());
      // Binding is by position, so this sequence has to match the column list of the INSERT.
      for (const QString* v : {&e.Name, &e.Description, &e.Path, &e.Type, &e.DateAdded})
        q.addBindValue(*v);
      EXPECT_TRUE(q.exec());
    }
    return true;
  });
  TMediaListModel model(Store, TMediaOrder::ByID);
  // Holds because the event loop has not run since the constructor began the reading.
  EXPECT_TRUE(model.Loading());
  WaitLoaded(&model);
  // ASSERT rather than EXPECT, since the rows and cells below are addressed on the strength of
  // these counts.
  ASSERT_EQ(model.rowCount(), count);
  ASSERT_EQ(model.columnCount(), 6);
  const char* titles[] = {"ID", "Name", "Description", "Path", "Type", "DateAdded"};
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), titles[c]);
  // The rows jump between the start, middle and end instead of being read in sequence.
  for (int row : {0, 127, 128, 999, 500, 1}) {
    // The table started empty, so IDs count from 1 in insertion order: row 127 has ID 128 and the
    // name n0872.mp4, as 999 - 127 = 872.
    EXPECT_EQ(model.data(model.index(row, Col::colID)).toLongLong(), row + 1);
    EXPECT_EQ(Cell(&model, row, Col::colName), QStringLiteral("n%1.mp4").arg(count - 1 - row, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(Cell(&model, row, Col::colType), "mp4");
    EXPECT_EQ(Cell(&model, row, Col::colDescription), Cell(&model, row, Col::colName) + " Description");
  }
  // Row 1000 is one past the end. It is checked with isValid because Cell would show an empty
  // string for an empty cell too.
  EXPECT_FALSE(model.data(model.index(count, 1)).isValid());
  model.SetOrder(TMediaOrder::ByName);
  EXPECT_EQ(Cell(&model, 0, Col::colName), "n0000.mp4");
  EXPECT_EQ(Cell(&model, 999, Col::colName), "n0999.mp4");
  // A burst of order changes, none waited for: the last one is shown.
  for (TMediaOrder order : {TMediaOrder::ByID, TMediaOrder::ByName, TMediaOrder::ByID, TMediaOrder::ByPath})
    model.SetOrder(order);
  EXPECT_TRUE(model.Loading());
  // Folder 0 holds each i divisible by 7, up to 994, so its lowest name is 999 - 994 = 5. Folder 6
  // starts at i = 6, whose name, n0993, is the highest there and last of all.
  EXPECT_EQ(Cell(&model, 0, Col::colPath), "/m/0/n0005.mp4");
  EXPECT_EQ(Cell(&model, 999, Col::colPath), "/m/6/n0993.mp4");
  // Only the description is editable, and an edit reaches the file.
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(bool(model.flags(model.index(3, c)) & Qt::ItemIsEditable), c == Col::colDescription) << c;
  EXPECT_FALSE(model.setData(model.index(3, Col::colPath), "/elsewhere"));
  // The model is in path order, so the ID can't be worked out from the row: row 3 is
  // /m/0/n0026.mp4, inserted at i = 973 with ID 974.
  const int64_t id = model.data(model.index(3, Col::colID)).toLongLong();
  ASSERT_TRUE(model.setData(model.index(3, Col::colDescription), "edited"));
  EXPECT_EQ(Cell(&model, 3, Col::colDescription), "edited");
  const QList<TMediaEntry> all = Store.Entries(TMediaOrder::ByID);
  // IDs run from 1 without gaps, so in ID order the entry with ID 974 sits at index 973.
  EXPECT_EQ(all[static_cast<int>(id - 1)].Description, "edited");
}

TEST_F(MediaListModelTest, RefreshAppendsNewRowsAndRemovalsReachTheFile) {
  Add(Store, "/a/one.mp4");
  TMediaListModel model(Store, TMediaOrder::ByID);
  WaitLoaded(&model);
  Add(Store, "/a/two.mp4");
  Add(Store, "/a/one.mp4"); // the same path again is another row
  // The model does not follow the store by itself; rows appended there show up after Refresh.
  EXPECT_EQ(model.rowCount(), 1);
  int inserted = 0, resets = 0;
  // Adds up the ranges, so two rows count as 2 whether they are announced in one signal or in two.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int First, int Last) {
    inserted += Last - First + 1;
  });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  model.Refresh();
  // Checked without a wait: in ID order Refresh has to insert the rows before it returns.
  EXPECT_EQ(inserted, 2);
  EXPECT_EQ(resets, 0) << "in ID order new rows are appended";
  EXPECT_EQ(Names(&model), QStringList({"one.mp4", "two.mp4", "one.mp4"}));
  model.Refresh();
  EXPECT_EQ(inserted, 2) << "nothing new";

  model.SetOrder(TMediaOrder::ByName);
  // Added without waiting for the name order to be read. The name sorts first, so putting the new
  // row at the end would fail the check below.
  Add(Store, "/a/a-first.mp4");
  model.Refresh();
  EXPECT_EQ(Names(&model), QStringList({"a-first.mp4", "one.mp4", "one.mp4", "two.mp4"}));

  WaitLoaded(&model);
  // Row 3 is two.mp4, the last of four. Once it is gone, the same index lies past the end and the
  // second call must refuse it.
  ASSERT_TRUE(model.RemoveAt(3));
  EXPECT_FALSE(model.RemoveAt(3)) << "past the end";
  EXPECT_EQ(Names(&model), QStringList({"a-first.mp4", "one.mp4", "one.mp4"}));
  // Closing and opening again makes the count come from what was written to the file.
  Store.Close();
  Store.Open();
  EXPECT_EQ(Store.Count(), 3);
  model.RemoveAll();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(Store.Count(), 0);
  // A row removed behind the model's back reads as empty, not as another.
  Add(Store, "/b/x.mp4");
  const int64_t gone = Add(Store, "/b/y.mp4");
  Add(Store, "/b/z.mp4");
  model.SetOrder(TMediaOrder::ByID);
  WaitLoaded(&model);
  // Goes past the model, which keeps its three rows. The middle one then reads as empty and z.mp4
  // stays in row 2 instead of moving up.
  Store.Remove(gone);
  EXPECT_EQ(Names(&model), QStringList({"x.mp4", "", "z.mp4"}));

  // A row removed while a new order is read does not come back with it;
  // one appended then is taken in.
  model.SetOrder(TMediaOrder::ByName);
  // There must be no wait after SetOrder, or the removal would no longer fall into the reading.
  // y.mp4 is already gone from the file, so z.mp4 alone is left in the new order.
  ASSERT_TRUE(model.RemoveAt(0)); // x, from the order still shown
  EXPECT_EQ(Names(&model), QStringList({"z.mp4"}));
  model.SetOrder(TMediaOrder::ByID);
  Add(Store, "/b/v.mp4");
  // Runs while the ID order is still being read; v.mp4 has to appear exactly once, whether the
  // reading or the refresh picks it up.
  model.Refresh();
  EXPECT_EQ(Names(&model), QStringList({"z.mp4", "v.mp4"}));
}

namespace {

class ListsWindow : public ::testing::Test {
protected:
  // The style sheet belongs to the one application object that the tests share, so one set by an
  // earlier window would carry over into this test.
  void SetUp() override { qApp->setStyleSheet(QString()); }
  TStartFolder Start;
};

} // namespace

TEST_F(ListsWindow, GridsShowSixColumnsWithTheirWidthsOverTheFiles) {
  ASSERT_EQ(Start.Folders.Prepare(), QString());
  {
    // The inner block destroys this store before the window is made and opens the same file.
    TMediaListStore favorites(Start.Folders.DataFile("Favorites.cds"), "Favorites");
    favorites.Open();
    Add(favorites, "/films/trip.mp4");
  }
  TTestWindow w(Start);
  for (QTableView* grid : {w.Main->StringGrid1, w.Main->StringGrid2}) {
    ASSERT_EQ(grid->model()->columnCount(), 6);
    // Five widths for six columns: the last one depends on the window's size, so it gets a lower
    // bound instead.
    const int widths[] = {60, 160, 230, 360, 40};
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;
    EXPECT_GE(grid->columnWidth(5), 150) << "the last column takes the rest of the width";
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  }
  EXPECT_EQ(Names(w.Main->StringGrid1->model()), QStringList({"trip.mp4"}));
  EXPECT_EQ(w.Main->StringGrid2->model()->rowCount(), 0);
}

TEST_F(ListsWindow, FavoritesKeepOneRecordPerPathHistoryOnePerPlay) {
  TTestWindow w(Start);
  TMain1& m = *w.Main;
  // "Save" on the "Open" and "Favorites" tabs adds the current medium once.
  m.AppParts().Playback.CurrentPath = "/music/song.mp3";
  // Three clicks with the same path, two here and one on the next tab, must leave a single row.
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  w.ClickTab(1);
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  m.AppParts().Playback.CurrentPath = "/films/a.mkv";
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  m.AppParts().Playback.CurrentPath = "/music/Song.mp3"; // paths are told apart by case
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  // Elsewhere it does not.
  m.AppParts().Playback.CurrentPath = "/other/b.mp4";
  w.ClickTab(3);
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  // Six clicks gave three rows. Upper case sorts before lower case, so /music/Song.mp3 comes
  // before /music/song.mp3, and /films/a.mkv before both.
  EXPECT_EQ(Names(m.StringGrid1->model()), QStringList({"a.mkv", "Song.mp3", "song.mp3"})) << "ordered by path";
  EXPECT_EQ(m.AppParts().Favorites.Count(), 3);
  // Each play of the same medium is a History row.
  for (int play = 0; play < 2; ++play) {
    // Appending writes to the store alone; the grid learns of the row from RefreshHistory, so the
    // two calls belong together.
    m.AppParts().History.Append(TMediaListStore::EntryFor("/music/song.mp3", QDateTime::currentDateTime()));
    m.AppParts().Library.RefreshHistory();
  }
  EXPECT_EQ(Names(m.StringGrid2->model()), QStringList({"song.mp3", "song.mp3"}));
  // No medium yet: nothing to add.
  m.AppParts().Playback.CurrentPath.clear();
  w.ClickTab(0);
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  EXPECT_EQ(m.AppParts().Favorites.Count(), 3);
}

TEST_F(ListsWindow, DeleteAsksFirstDeleteKeyDoesNotAndNoKeepsTheList) {
  ASSERT_EQ(Start.Folders.Prepare(), QString());
  {
    TMediaListStore history(Start.Folders.DataFile("History.cds"), "History");
    history.Open();
    for (const char* p : {"/m/a.mp4", "/m/b.mp4", "/m/c.mp4", "/m/d.mp4"})
      Add(history, p);
  }
  TTestWindow w(Start);
  TMain1& m = *w.Main;
  QTableView* grid = m.StringGrid2;
  w.ClickTab(2);
  QString asked;
  // The answer has to be set up before the menu choice that raises the question.
  AnswerNextQuestion(QMessageBox::No, &asked);
  w.ChooseFromMenu(grid, 1, "MnuDelete");
  EXPECT_EQ(asked, "Do You want to Delete: b.mp4from the list ?");
  EXPECT_EQ(Names(grid->model()), QStringList({"a.mp4", "b.mp4", "c.mp4", "d.mp4"}));
  AnswerNextQuestion(QMessageBox::Yes);
  w.ChooseFromMenu(grid, 1, "MnuDelete");
  EXPECT_EQ(Names(grid->model()), QStringList({"a.mp4", "c.mp4", "d.mp4"}));
  // The Delete key removes the current row at once.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, TTestWindow::CellCentre(grid, 2, 1));
  // The click before this made row 2, d.mp4, the current row. No answer is set up, because the key
  // must not raise a question.
  QTest::keyClick(grid, Qt::Key_Delete);
  EXPECT_EQ(Names(grid->model()), QStringList({"a.mp4", "c.mp4"}));
  EXPECT_EQ(m.AppParts().History.Count(), 2) << "deletions reach the file";
  // "Delete All": No keeps everything, Yes empties the list.
  AnswerNextQuestion(QMessageBox::No, &asked);
  w.ChooseFromMenu(grid, 0, "mnuDelAll");
  EXPECT_EQ(asked, "Do You want to Delete all History from the list ?");
  EXPECT_EQ(grid->model()->rowCount(), 2);
  AnswerNextQuestion(QMessageBox::Yes);
  w.ChooseFromMenu(grid, 0, "mnuDelAll");
  EXPECT_EQ(grid->model()->rowCount(), 0);
  EXPECT_EQ(m.AppParts().History.Count(), 0);
  // An empty grid: the key and the menu do nothing and ask nothing.
  QTest::keyClick(grid, Qt::Key_Delete);
  // The slots are called directly, as an empty grid has no cell on which to open the menu.
  m.MnuDeleteClick();
  m.mnuDelAllClick();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ListsWindow, DescriptionsAreEditedInTheGridOtherCellsAreNot) {
  TTestWindow w(Start);
  TMain1& m = *w.Main;
  m.AppParts().Playback.CurrentPath = "/films/trip.mp4";
  QTest::mouseClick(m.SaveBtn, Qt::LeftButton);
  w.ClickTab(1);
  QTableView* grid = m.StringGrid1;
  // A second click on the selected row's path opens no editor.
  const QPoint path = TTestWindow::CellCentre(grid, 0, Col::colPath);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, path);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, path);
  // Qt delays an edit begun by clicking a selected item for the double-click interval, so looking
  // for an editor any sooner would prove nothing.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(grid->viewport()->findChild<QLineEdit*>(), nullptr);
  // "Edit Description" opens the description's editor.
  w.ChooseFromMenu(grid, 0, "mnuEditDesc");
  QLineEdit* editor = nullptr;
  // An item view's editor is a child of its viewport. The lambda also stores the pointer that the
  // lines below use.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = grid->viewport()->findChild<QLineEdit*>()) != nullptr; }, 2000));
  EXPECT_EQ(editor->text(), "trip.mp4 Description");
  // The editor opens with its text selected, so typing replaces the old description instead of
  // adding to it.
  QTest::keyClicks(editor, "Summer 2025");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(grid->model(), 0, Col::colDescription) == "Summer 2025"; }, 2000));
  // F2 edits too; Escape leaves the value.
  QTest::keyClick(grid, Qt::Key_F2);
  // The editor closed before may still be a hidden child awaiting deletion, so the one found must
  // also be visible.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = grid->viewport()->findChild<QLineEdit*>()) && editor->isVisible(); }, 2000));
  QTest::keyClicks(editor, "discarded");
  QTest::keyClick(editor, Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_EQ(Cell(grid->model(), 0, Col::colDescription), "Summer 2025");
  // value(0) gives a default entry if the list is empty, so the check fails instead of reading out
  // of range.
  EXPECT_EQ(m.AppParts().Favorites.Entries(TMediaOrder::ByID).value(0).Description, "Summer 2025") << "in the file";
}

TEST_F(ListsWindow, SortByNameAndByDateAndFavoritesStartByPath) {
  ASSERT_EQ(Start.Folders.Prepare(), QString());
  {
    TMediaListStore favorites(Start.Folders.DataFile("Favorites.cds"), "Favorites");
    favorites.Open();
    // Chosen so that each order differs: by path zulu, alpha, mike; by name alpha, mike, zulu; by
    // date, the order of adding, mike, zulu, alpha.
    for (const char* p : {"/c/mike.mp4", "/a/zulu.mp4", "/b/alpha.mp4"})
      Add(favorites, p);
  }
  const QStringList byPath{"zulu.mp4", "alpha.mp4", "mike.mp4"};
  {
    TTestWindow w(Start);
    QTableView* grid = w.Main->StringGrid1;
    EXPECT_EQ(Names(grid->model()), byPath);
    w.ClickTab(1);
    w.ChooseFromMenu(grid, 0, "MenuItem2");
    EXPECT_EQ(Names(grid->model()), QStringList({"alpha.mp4", "mike.mp4", "zulu.mp4"}));
    EXPECT_EQ(grid->columnWidth(3), 360) << "widths set again";
    w.ChooseFromMenu(grid, 0, "MenuItem3");
    EXPECT_EQ(Names(grid->model()), QStringList({"mike.mp4", "zulu.mp4", "alpha.mp4"}));
    // Leaves the grid in name order at closing, so the restart below would show it if the order
    // were remembered.
    w.ChooseFromMenu(grid, 0, "MenuItem2");
  }
  TTestWindow again(Start);
  EXPECT_EQ(Names(again.Main->StringGrid1->model()), byPath) << "a restart orders Favorites by path";
}

TEST_F(ListsWindow, DoubleClickPlaysTheTrimmedPath) {
  ASSERT_EQ(Start.Folders.Prepare(), QString());
  const QString film = QString::fromStdString(SmallVideoFixture());
  const QString song = QString::fromStdString(MakeFixture("lists_song.mp3", "-f lavfi -i sine=frequency=440:duration=2"));
  {
    TMediaListStore favorites(Start.Folders.DataFile("Favorites.cds"), "Favorites");
    favorites.Open();
    TMediaEntry e = TMediaListStore::EntryFor(film, QDateTime::currentDateTime());
    // Stored with two spaces before and one after; playback must arrive at the bare path.
    e.Path = "  " + film + " ";
    favorites.Append(e);
    TMediaListStore history(Start.Folders.DataFile("History.cds"), "History");
    history.Open();
    Add(history, song);
  }
  TTestWindow w(Start, true);
  TMain1& m = *w.Main;
  w.ClickTab(1);
  DoubleClick(m.StringGrid1, 0, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.AppParts().Playback.CurrentPath == film; }, 10000));
  EXPECT_EQ(m.Label1->text(), film) << "a Favorite's path is shown once it plays";
  w.ClickTab(2);
  // Column 2 is the description, the one editable column, so an editor opened by the double click
  // would show up here.
  DoubleClick(m.StringGrid2, 0, 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.AppParts().Playback.CurrentPath == song; }, 10000));
  EXPECT_EQ(m.StringGrid2->viewport()->findChild<QLineEdit*>(), nullptr) << "a double click plays, it does not edit";
}
