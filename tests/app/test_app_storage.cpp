// The application's plain classes: folders, data-set files, the options
// record, window bounds, the style list and the help text.
#include "app/help/help_text.h"
#include "app/library/media_list_store.h"
#include "app/settings/app_settings.h"
#include "app/settings/options_store.h"
#include "app/settings/style_list.h"
#include "app/settings/style_template.h"
#include "app/window/style_sheet.h"
#include "tests/app/app_fixture.h"
#include "tests/test_paths.h"

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

// Lists bare file names, not paths, of every file in Folder called Name plus ".bad-" and any
// ending, so the size of the result tells how many times that file was set aside.
QStringList SetAsideFiles(const QString& Folder, const QString& Name) {
  return QDir(Folder).entryList({Name + QStringLiteral(".bad-*")}, QDir::Files);
}

// Makes an SQLite file holding the given statements.
void MakeDatabase(const QString& File, const QStringList& Statements) {
  {
    // The inner block ends the life of db and q before removeDatabase runs. Qt wants no handle
    // left on a connection when it is removed, and the name "maker" has to be free again for the
    // next call.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
    db.setDatabaseName(File);
    // A failed ASSERT leaves only this helper, not the test that called it; it also requires the
    // function to return void.
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const QString& s : Statements)
      ASSERT_TRUE(q.exec(s)) << s.toStdString();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

} // namespace

TEST(AppFolders, FirstRunMakesTheDataAndReceiveFolders) {
  TStartFolder start;
  EXPECT_EQ(start.Folders.RootPath, start.Folders.HelpPath + "/DataFiles/");
  EXPECT_EQ(start.Folders.SendFilePath, start.Folders.HelpPath + "/Downloads/");
  EXPECT_TRUE(start.Folders.StylePath.endsWith("/bin/styles/"));
  // An empty string means success. QString() compares equal to both null and empty strings.
  EXPECT_EQ(start.Folders.Prepare(), QString());
  EXPECT_TRUE(QFileInfo(start.Path("DataFiles")).isDir());
  EXPECT_TRUE(QFileInfo(start.Path("Downloads")).isDir());
  EXPECT_EQ(start.Folders.Prepare(), QString()) << "a second start finds them";
}

TEST(AppFolders, AFolderThatCannotBeMadeIsReported) {
  // A plain file takes the folder's name, so the folder cannot be made. Each round has its own
  // start folder, which leaves the other name free and ties the error to the blocked one.
  for (const char* blocked : {"DataFiles", "Downloads"}) {
    TStartFolder start;
    TStartFolder::Write(start.Path(blocked), "a file in the way");
    const QString error = start.Folders.Prepare();
    EXPECT_TRUE(error.contains(blocked) && error.contains("cannot be created")) << error.toStdString();
  }
}

TEST(DataSetFile, NewFileHasTheTableWithTheFieldsInOrder) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TMediaListStore favorites(start.Folders.DataFile("Favorites.cds"), "Favorites");
  favorites.Open();
  EXPECT_TRUE(favorites.SetAsideName().isEmpty());
  QSqlQuery q(favorites.File().Database());
  ASSERT_TRUE(q.exec("PRAGMA table_info(Favorites)"));
  QStringList names;
  while (q.next())
    names << q.value(1).toString();
  EXPECT_EQ(names, QStringList({"ID", "Name", "Description", "Path", "Type", "DateAdded", "Position"}));
  EXPECT_EQ(favorites.Count(), 0);
}

TEST(DataSetFile, UnusableFilesAreSetAsideAndReplacedByAnEmptySet) {
  struct Case {
    const char* What;
    std::function<void(const QString&)> Make;
  };
  const Case cases[] = {
      {"not a database", [](const QString& f) { TStartFolder::Write(f, QByteArray("Favorites of another program\n").repeated(200)); }},
      {"damaged database",
       [](const QString& f) {
         MakeDatabase(f, {"CREATE TABLE Favorites (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(50), Description "
                          "VARCHAR(100), Path VARCHAR(150), Type VARCHAR(10), DateAdded VARCHAR(25))"});
         QByteArray bytes = TStartFolder::Read(f);
         // An SQLite file begins with the text "SQLite format 3". With a 2 there SQLite refuses
         // the file, although real table data follows.
         bytes.replace(0, 16, "SQLite format 2\0");
         TStartFolder::Write(f, bytes);
       }},
      {"another table", [](const QString& f) { MakeDatabase(f, {"CREATE TABLE Songs (Title TEXT)"}); }},
      {"other fields", [](const QString& f) { MakeDatabase(f, {"CREATE TABLE Favorites (ID INTEGER, Path TEXT)"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A new folder for each case keeps the count of set-aside files at one; a shared folder would
    // add them up.
    TStartFolder start;
    ASSERT_EQ(start.Folders.Prepare(), QString());
    const QString file = start.Folders.DataFile("Favorites.cds");
    c.Make(file);
    // The bytes must be read before Open, which puts a new set under the same name.
    const QByteArray before = TStartFolder::Read(file);
    TMediaListStore favorites(file, "Favorites");
    favorites.Open();
    ASSERT_FALSE(favorites.SetAsideName().isEmpty());
    EXPECT_EQ(TStartFolder::Read(favorites.SetAsideName()), before) << "kept byte for byte";
    EXPECT_EQ(SetAsideFiles(start.Folders.RootPath, "Favorites.cds").size(), 1);
    // Appending shows that the replacement has a working table, and a count of 1 shows that no old
    // rows came along.
    favorites.Append(TMediaListStore::EntryFor("/media/a.mp4", QDateTime::currentDateTime()));
    EXPECT_EQ(favorites.Count(), 1);
  }
}

TEST(DataSetFile, AGoodFileIsKeptAndAnEmptyOneIsFilledIn) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("History.cds");
  TStartFolder::Write(file, QByteArray()); // an empty file is an empty database
  {
    // The block destroys the first store, so the second one below has to find the row in the file
    // itself. It also checks that Open accepts a file which an earlier Open filled in.
    TMediaListStore history(file, "History");
    history.Open();
    EXPECT_TRUE(history.SetAsideName().isEmpty());
    history.Append(TMediaListStore::EntryFor("/media/b.mp3", QDateTime::currentDateTime()));
  }
  TMediaListStore history(file, "History");
  history.Open();
  EXPECT_TRUE(history.SetAsideName().isEmpty());
  EXPECT_EQ(history.Count(), 1);
  EXPECT_TRUE(SetAsideFiles(start.Folders.RootPath, "History.cds").isEmpty());
}

TEST(DataSetFile, ValuesAreKeptWholeAndQuotesStayText) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TMediaListStore favorites(start.Folders.DataFile("Favorites.cds"), "Favorites");
  favorites.Open();
  // The path is over 300 characters long, and SQLite does not enforce the length in a VARCHAR(n)
  // declaration. The apostrophe, the quotes and the DROP TABLE would break or change a statement
  // if the value were pasted into the SQL text.
  const QString longPath = "/media/" + QString(300, 'x') + "/it's \"a\"; DROP TABLE Favorites; --.mkv";
  const int64_t id = favorites.Append(TMediaListStore::EntryFor(longPath, QDateTime::currentDateTime()));
  ASSERT_TRUE(favorites.SetDescription(id, "O'Brien's"));
  const QList<TMediaEntry> entries = favorites.Entries(TMediaOrder::ByID);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].Path, longPath);
  EXPECT_EQ(entries[0].Type, "mkv");
  EXPECT_EQ(entries[0].Description, "O'Brien's");
  EXPECT_TRUE(favorites.Remove(id));
  EXPECT_EQ(favorites.Count(), 0);
}

TEST(MediaEntry, NameAndTypeComeFromThePath) {
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  // Name is what follows the last slash, and Type is what follows the last dot anywhere in the
  // path. The radio address has its last dot in the host, so its Type is "example/live"; without a
  // dot the whole path becomes the Type.
  struct Case {
    const char* Path;
    const char* Name;
    const char* Type;
  } cases[] = {
      {"/home/u/Films/trip.mp4", "trip.mp4", "mp4"},
      {"http://radio.example/live", "live", "example/live"},
      {"noextension", "noextension", "noextension"},
  };
  for (const Case& c : cases) {
    const TMediaEntry e = TMediaListStore::EntryFor(c.Path, when);
    EXPECT_EQ(e.Name, c.Name) << c.Path;
    EXPECT_EQ(e.Type, c.Type) << c.Path;
    EXPECT_EQ(e.Description, QString(c.Name) + " Description");
    // Only presence is checked, so the text format of the date is not fixed here.
    EXPECT_FALSE(e.DateAdded.isEmpty());
  }
}

TEST(OptionsStore, FirstLoadMakesAnEmptyFileAndSaveRoundTrips) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TOptionsStore store(start.Folders.DataFile("Options.cds"));
  // Load returns no value when there is no record, but it creates the file as a side effect, as
  // the next line checks.
  EXPECT_FALSE(store.Load().has_value());
  EXPECT_TRUE(QFile::exists(store.FileName()));
  TOptionsRecord r;
  r.Style = "Dark.style";
  // A negative left edge is legitimate, since a screen can lie to the left of the primary one.
  r.Left = -20;
  r.Top = 30;
  r.Height = 700;
  r.Width = 900;
  r.UserNameDisp = "Ann";
  r.DownLoadFldr = "/tmp/in/";
  // As a number this is 4279383126, above the signed 32-bit limit of 2147483647, so the colour
  // needs 64 bits to come back unchanged.
  r.GridColor = 0xFF123456;
  store.Save(r);
  r.UserNameDisp = "Bob"; // the second write replaces the first record
  store.Save(r);
  const auto back = store.Load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Style, "Dark.style");
  EXPECT_EQ(back->Left, -20);
  EXPECT_EQ(back->Width, 900);
  EXPECT_EQ(back->UserNameDisp, "Bob");
  EXPECT_EQ(back->GridColor, int64_t(0xFF123456));
  // The test never sets LastUpdate, yet a loaded record must carry a valid one.
  EXPECT_TRUE(back->LastUpdate.isValid());
  // Load returns a single record and could hide a leftover row, so the rows are counted over a
  // separate connection.
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
  db.setDatabaseName(store.FileName());
  ASSERT_TRUE(db.open());
  QSqlQuery q(db);
  ASSERT_TRUE(q.exec("SELECT count(*) FROM Options") && q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
  // The order matters: finish releases the statement, close shuts the file, and assigning an empty
  // QSqlDatabase drops the handle so that the connection can be removed.
  q.finish();
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase("count");
}

TEST(OptionsStore, NullFieldsStayEmpty) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TOptionsStore store(start.Folders.DataFile("Options.cds"));
  // Called for its side effect: the INSERT below needs the Options table to exist.
  store.Load();
  MakeDatabase(store.FileName(), {"INSERT INTO Options (Style) VALUES ('Light.Style')"});
  const auto r = store.Load();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Style, "Light.Style");
  // Left and Width are optionals, so this tests that no value is present; a stored 0 would count
  // as present and fail.
  EXPECT_FALSE(r->Left || r->Width || r->GridColor);
  // A NULL field must load as a null string, which Qt tells apart from an empty one.
  EXPECT_TRUE(r->UserNameDisp.isNull());
}

TEST(WindowBounds, NarrowWindowsWidenAndImpossibleBoundsGiveTheDesignSize) {
  const QRect primary(0, 0, 1920, 1080);
  // The second screen begins where the first ends, at x = 1920, so a window at 2000 is visible
  // although it is off the primary screen.
  const QList<QRect> screens{primary, QRect(1920, 0, 1280, 1024)};
  // The design size is centred on the primary screen: (1920 - 845) / 2 gives 537 with the half
  // dropped, and (1080 - 672) / 2 gives 204.
  const QRect design(QPoint((1920 - 845) / 2, (1080 - 672) / 2), QSize(845, 672));
  auto bounds = [](std::optional<int> l, std::optional<int> t, std::optional<int> w, std::optional<int> h) {
    TOptionsRecord r;
    r.Left = l;
    r.Top = t;
    r.Width = w;
    r.Height = h;
    return r;
  };
  // A width below 600 becomes 650, not 600: 599 turns into 650 while 600 stays, and position and
  // height are kept. Bounds that are off every screen, not positive in size or partly null are
  // dropped as a whole for the design rectangle.
  struct Case {
    const char* What;
    TOptionsRecord Stored;
    QRect Expected;
  } cases[] = {
      {"as stored", bounds(100, 50, 1000, 700), QRect(100, 50, 1000, 700)},
      {"on the second screen", bounds(2000, 100, 800, 600), QRect(2000, 100, 800, 600)},
      {"599 wide", bounds(100, 50, 599, 700), QRect(100, 50, 650, 700)},
      {"500 wide", bounds(100, 50, 500, 700), QRect(100, 50, 650, 700)},
      {"600 wide", bounds(100, 50, 600, 700), QRect(100, 50, 600, 700)},
      {"off every screen", bounds(-5000, -5000, 800, 600), design},
      {"below the screens", bounds(100, 3000, 800, 600), design},
      {"negative width", bounds(100, 50, -800, 600), design},
      {"no height", bounds(100, 50, 800, 0), design},
      {"null bounds", bounds(std::nullopt, 50, 800, 600), design},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowBounds(c.Stored, screens, primary), c.Expected) << c.What;
}

// The list holds the shipped styles found, the user's sheets, and
// "System"; a style is found by a plain file name only.
TEST(StyleList, TheStylesThatExistAndOnlyPlainFileNames) {
  TStartFolder start;
  const QString styles = start.Folders.StylePath;
  const QString mine = start.Folders.UserStylePath;
  QDir().mkpath(mine);
  // In the second case the user's Dark.style shares the shipped entry instead of adding another,
  // Template.qss is not listed, and mine.qss comes after the shipped names but before "System".
  struct TCase {
    QStringList UserFiles;
    QStringList Expected;
  } cases[] = {
      {{}, {"Air.Style", "Blend.Style", "Dark.style", "Light.Style", "CoralCrystal.Style", "EmeraldDark.Style",
            "Diamond.Style", "Jet.Style", "System"}},
      {{"mine.qss", "Dark.style", "Template.qss"}, {"Air.Style", "Blend.Style", "Dark.style", "Light.Style",
                                                    "CoralCrystal.Style", "EmeraldDark.Style", "Diamond.Style",
                                                    "Jet.Style", "mine.qss", "System"}},
  };
  // The cases share one folder and must run in this order, since files written by one stay for the
  // next. The lookup of the user's Dark.style further down relies on them too.
  for (const TCase& c : cases) {
    for (const QString& f : c.UserFiles)
      TStartFolder::Write(mine + f, "QWidget {}");
    EXPECT_EQ(StyleNames(styles, mine), c.Expected);
  }
  EXPECT_EQ(StyleFile(styles, "Air.Style", mine), styles + "Air.Style");
  EXPECT_EQ(StyleFile(styles, "Dark.style", mine), mine + "Dark.style") << "the user's own first";
  TStartFolder::Write(start.Dir.path() + "/secret.Style", "QWidget {}");
  // The user's folder is not passed here, so its Template.qss is out of reach. An empty name, a
  // name with a folder part and an unknown name all give an empty path.
  for (const char* bad : {"", "../secret.Style", "..", "Vapor.Style", "Template.qss"})
    EXPECT_TRUE(StyleFile(styles, bad).isEmpty()) << bad;
  EXPECT_EQ(StartStyleName(styles, "Dark.style"), "Dark.style");
  EXPECT_EQ(StartStyleName(styles, "Vapor.Style"), "Air.Style") << "missing file";
  EXPECT_EQ(StartStyleName(styles, ""), "Air.Style");
  // "System" is kept as a choice of its own and does not fall back to Air.Style as a missing file
  // does.
  EXPECT_EQ(StartStyleName(styles, "System"), "System");
  EXPECT_EQ(StartStyleName(styles, "mine.qss", mine), "mine.qss");
}

// Every shipped style is a palette that fills every slot of the template,
// and the sheet it gives parses; the grid slot takes the colour given.
TEST(ShippedStyles, PalettesFillTheTemplate) {
  // Reads the real style folder instead of a start folder, so a change to a shipped palette or to
  // the template is checked here.
  const QDir shipped(QString::fromUtf8(QUILLON_STYLES_DIR));
  const QString sheet = QString::fromUtf8(TStartFolder::Read(shipped.filePath(StyleTemplateName)));
  ASSERT_TRUE(sheet.contains("@grid"));
  for (const QString& name : ShippedStyleNames()) {
    SCOPED_TRACE(name.toStdString());
    const QString palette = QString::fromUtf8(TStartFolder::Read(shipped.filePath(name)));
    ASSERT_TRUE(IsStylePalette(palette));
    const QString rendered = RenderStyleSheet(sheet, ParseStylePalette(palette), std::nullopt);
    ASSERT_FALSE(rendered.isEmpty());
    // Slots are marked with '@', so one left over means an unfilled slot. This holds for the grid
    // too, although no colour was passed for it.
    EXPECT_FALSE(rendered.contains('@'));
    EXPECT_TRUE(StyleSheetParses(rendered));
    // QColor is opaque unless told otherwise, and the sheet writes alpha first, hence the "ff"
    // before 123456.
    EXPECT_TRUE(RenderStyleSheet(sheet, ParseStylePalette(palette), QColor(0x12, 0x34, 0x56))
                    .contains("background-color: #ff123456;"));
  }
  // A palette missing a slot gives no sheet.
  EXPECT_TRUE(RenderStyleSheet(sheet, ParseStylePalette("window: #000000\n"), std::nullopt).isEmpty());
}

TEST(HelpText, FortyEightLinesInFiveTopicsEachEndingBlank) {
  ASSERT_EQ(HelpLines().size(), 48);
  const int sizes[] = {15, 9, 7, 9, 7};
  for (int t = 1; t <= 5; ++t) {
    const QStringList topic = HelpTopic(t);
    // Topics count from 1 and the array from 0. This has to be an ASSERT because first() and
    // last() below must not be called on an empty list.
    ASSERT_EQ(topic.size(), sizes[t - 1]) << t;
    EXPECT_TRUE(topic.last().isEmpty()) << t;
    EXPECT_FALSE(topic.first().isEmpty()) << t;
  }
  EXPECT_TRUE(HelpTopic(1).first().trimmed() == "Quillon Media Player");
  // 0 and 6 lie just outside the valid topics 1 to 5 and give an empty list.
  EXPECT_TRUE(HelpTopic(0).isEmpty());
  EXPECT_TRUE(HelpTopic(6).isEmpty());
  EXPECT_EQ(HelpContents().size(), 5);
}

TEST(AppSettings, HelpWebPagesAreEmptyByDefaultAndOnlyWebAddresses) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const TAppSettings settings(start.Folders.RootPath);
  EXPECT_TRUE(settings.HelpWebPages().isEmpty());
  {
    // QSettings writes its changes out at the latest when destroyed, so the block ends before the
    // pages are read again.
    QSettings ini(settings.FileName(), QSettings::IniFormat);
    ini.setValue("Help/WebPages", QStringList{"https://example.org/editor", "file:///etc/passwd",
                                              "javascript:alert(1)", "http://example.org/mobile", "; rm -rf /"});
  }
  // The same settings object returned an empty list earlier, so it must not hold on to that
  // answer. Only http and https entries remain, in their stored order.
  EXPECT_EQ(settings.HelpWebPages(), QStringList({"https://example.org/editor", "http://example.org/mobile"}));
}
