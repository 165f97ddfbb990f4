// The main and help windows driven as a person would: clicks on tabs,
// buttons and list entries, window resizes and closes.
#include "app/help/help_text.h"
#include "app/settings/options_store.h"
#include "app/window/help_window.h"
#include "app/settings/style_template.h"
#include "app/window/main_window.h"
#include "app/window/style_sheet.h"
#include "tests/app/app_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A main window with its help window, as the program builds them.
struct TWindows {
  std::unique_ptr<TMain1> Main;
  std::unique_ptr<THelpWin1> Help;

  // The folders are prepared first because the main window is built on them. The help window needs
  // the main window and its TabControl1, so it comes second and is handed back through
  // SetHelpWindow. The wait at the end matters because the tests send mouse clicks, which need a
  // window that is really on screen.
  explicit TWindows(const TStartFolder& Start) {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    Main = std::make_unique<TMain1>(Start.Folders, nullptr, QString());
    Help = std::make_unique<THelpWin1>(Main.get(), Main->TabControl1, QStringList());
    Main->SetHelpWindow(Help.get());
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }
  // The main window is told to forget the help window before that one is destroyed, so it never
  // holds a dangling pointer. Closing comes last and is what writes Options.cds, so tests that
  // read the file let this destructor run first or close the window themselves.
  ~TWindows() {
    Main->SetHelpWindow(nullptr);
    Help.reset();
    Main->close();
  }

  // The ASSERT ends just this helper, not the test that called it: after a missed click the test
  // goes on with the wrong tab and further failures may follow from that.
  void ClickTab(int Index) {
    QTabBar* bar = Main->TabControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Index).center());
    ASSERT_EQ(Main->TabControl1->currentIndex(), Index);
  }
  void ClickStyle(const QString& Name) {
    QListWidget* list = Main->ListBox1;
    // Exactly one match is required, as found[0] is used below without another check.
    const QList<QListWidgetItem*> found = list->findItems(Name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << Name.toStdString();
    // The click position is taken in viewport coordinates, so an entry scrolled out of view would
    // give a point outside the viewport and the click would miss it.
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
  }
};

// The sheet of a style: a palette laid into the template (the grids in
// Grid when given), or a whole sheet as it is.
QString StyleText(const TStartFolder& Start, const QString& Name, std::optional<QColor> Grid = std::nullopt) {
  // The expected sheet is built with the program's own palette and render functions. A comparison
  // with it therefore tells which style and grid colour were applied, not whether the rendering
  // itself is right. For a whole sheet Grid has no effect.
  const QString text = QString::fromUtf8(TStartFolder::Read(Start.Folders.StylePath + Name));
  if (!IsStylePalette(text))
    return text;
  const QString sheet = QString::fromUtf8(TStartFolder::Read(Start.Folders.StylePath + StyleTemplateName));
  return RenderStyleSheet(sheet, ParseStylePalette(text), Grid);
}

// The grids' colour once options have been saved (the default one).
const QColor SavedGrid = QColor::fromRgba(0xFF00FF00);

class MainWindow : public ::testing::Test {
protected:
  // The style sheet belongs to the application object and outlives a window. It is cleared before
  // and after each test so that a sheet left by an earlier one cannot make a comparison pass.
  void SetUp() override { qApp->setStyleSheet(QString()); }
  void TearDown() override { qApp->setStyleSheet(QString()); }
  // GoogleTest makes a new fixture object for each test, so this folder is not shared between
  // tests. Windows built one after the other within a test do share it, which is how a restart of
  // the program is played.
  TStartFolder Start;
};

} // namespace

TEST_F(MainWindow, FirstRunInAnEmptyFolderMakesFoldersDataSetsAndAppliesAir) {
  {
    // The inner block ends the window's life before the last check, which looks for the options
    // written at close.
    TWindows w(Start);
    for (const char* f : {"DataFiles", "Downloads"})
      EXPECT_TRUE(QFileInfo(Start.Path(f)).isDir()) << f;
    for (const char* f : {"DataFiles/Favorites.cds", "DataFiles/History.cds", "DataFiles/Options.cds"})
      EXPECT_TRUE(QFileInfo(Start.Path(f)).size() > 0) << f;
    // No grid colour is passed, since no options have been saved yet. Tests that open a second
    // window compare with SavedGrid instead.
    EXPECT_EQ(qApp->styleSheet(), StyleText(Start, "Air.Style"));
    EXPECT_TRUE(qApp->styleSheet().contains("QToolBar {"));
    EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Air.Style");
    EXPECT_EQ(w.Main->ListBox1->currentItem(), nullptr) << "no style selected before one is saved";
    EXPECT_EQ(w.Main->size(), QSize(845, 672));
    EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player");
    EXPECT_EQ(w.Main->Edit2->text(), Start.Path("Downloads/"));
    EXPECT_FALSE(w.Main->SendBtn->isEnabled());
    EXPECT_FALSE(w.Main->SendBtn2->isEnabled());
    EXPECT_TRUE(w.Main->Timer1->isActive() && w.Main->Timer1->interval() == 200);
    EXPECT_TRUE(w.Main->Timer2->isActive() && w.Main->Timer2->interval() == 2000);
    EXPECT_EQ(w.Main->TabControl1->count(), 5);
    EXPECT_EQ(w.Main->TabControl1->tabText(3), "Capture / Sent");
    EXPECT_FALSE(w.Main->Edit1->isVisible());
    EXPECT_FALSE(w.Main->Image2->isVisible());
  }
  // Load gives an empty optional when it has no options to return, so has_value is the whole check
  // here.
  EXPECT_TRUE(TOptionsStore(Start.Folders.DataFile("Options.cds")).Load().has_value()) << "written at close";
}

TEST_F(MainWindow, EveryToolbarButtonIsInPlaceWithItsCaptionAndHint) {
  TWindows w(Start);
  const char* names[] = {"OpnBtn1", "InternetBtn1", "PlayBtn", "StopBtn", "StepFrwdBtn", "SlowBtn",
                         "FastBtn", "SaveBtn", "SendBtn", "MenuBtn", "HelpBtn"};
  const char* captions[] = {"Open", "Internet", "Play", "Stop", "Step Next", "Slower",
                            "Faster", "Save", "Send", "Menu", "Help"};
  // Starting at -1 lets the first button sit at x = 0 and still pass the strict comparison.
  int left = -1;
  for (size_t i = 0; i < std::size(names); ++i) {
    // The buttons are looked up by object name, so renaming one in the window breaks this test
    // even when its caption stays the same.
    auto* b = w.Main->findChild<QToolButton*>(names[i]);
    ASSERT_NE(b, nullptr) << names[i];
    EXPECT_EQ(b->text(), captions[i]);
    EXPECT_FALSE(b->toolTip().isEmpty()) << names[i];
    EXPECT_GT(b->x(), left) << names[i] << " keeps the order";
    left = b->x();
  }
  EXPECT_EQ(w.Main->OpnBtn1->toolTip(), "Open Video, Music or Picture File");
  EXPECT_EQ(w.Main->SendBtn->toolTip(), "Send Multimedia File to User on LAN");
  EXPECT_GT(w.Main->HelpBtn->geometry().right(), w.Main->width() - 80) << "Menu and Help sit at the right edge";
  // Separators are written as "-", so that one list comparison covers the entries, their order and
  // their grouping.
  QStringList items;
  for (QAction* a : w.Main->PopupMenu1->actions())
    items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(items, QStringList({"Edit Description", "-", "Delete", "Delete All", "-", "Sort by Name", "Sort by Date",
                                "-", "Save selection as playlist…", "-", "Help", "-", "Chapters", "Audio track",
                                "Subtitle track", "Load subtitle file…", "Subtitle delay", "-", "Keyboard shortcuts"}));
}

TEST_F(MainWindow, EveryControlHasItsCaptionAsAccessibleName) {
  TWindows w(Start);
  w.Help->ShowHelp();
  int checked = 0;
  // The casts give the braced list a single element type, as the two windows are of different
  // classes.
  for (QWidget* top : {static_cast<QWidget*>(w.Main.get()), static_cast<QWidget*>(w.Help.get())}) {
    for (QWidget* c : top->findChildren<QWidget*>()) {
      // Item views are included by their base class, which takes in the list boxes and tables
      // alike. Labels and plain containers fall through and are not checked.
      const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                           qobject_cast<QSlider*>(c) || qobject_cast<QComboBox*>(c) ||
                           qobject_cast<QAbstractItemView*>(c) || qobject_cast<QTextEdit*>(c);
      // Qt's own parts (the tab bar's scroll arrows, ...) are named by Qt.
      if (!control || c->objectName().isEmpty() || c->objectName().startsWith("qt_") ||
          c->objectName().startsWith("Scroll"))
        continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
      ASSERT_NE(a, nullptr);
      const QString name = a->text(QAccessible::Name);
      EXPECT_FALSE(name.isEmpty()) << c->objectName().toStdString();
      // Buttons are held to a stricter rule than the other controls: the name must equal the
      // caption, not merely be present.
      if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        EXPECT_EQ(name, b->text()) << c->objectName().toStdString();
      }
      ++checked;
    }
  }
  // Without a lower bound the test would pass even if the filter above skipped everything.
  EXPECT_GT(checked, 30);
}

TEST_F(MainWindow, OptionsSavedWithWidth500ReopenAt650) {
  {
    TWindows w(Start);
    w.Main->resize(500, 600);
    w.Main->move(40, 30);
    // The event loop runs briefly so that the resize and move take effect before the width is read
    // and the window closed.
    QTest::qWait(10);
    ASSERT_EQ(w.Main->width(), 500) << "the window can be made that narrow";
    w.Main->close();
  }
  const auto saved = TOptionsStore(Start.Folders.DataFile("Options.cds")).Load();
  ASSERT_TRUE(saved.has_value());
  // The file keeps the size as it was, 500 by 600. The lower limit of 650 shows when the window is
  // opened again, and it touches the width alone: the height comes back as 600.
  EXPECT_EQ(saved->Width, 500);
  EXPECT_EQ(saved->Height, 600);
  TWindows w(Start);
  EXPECT_EQ(w.Main->width(), 650);
  EXPECT_EQ(w.Main->height(), 600);
}

TEST_F(MainWindow, ImpossibleBoundsOpenAtTheDesignSizeOnThePrimaryScreen) {
  {
    // This first run exists to leave an Options.cds behind. The loop below dereferences the result
    // of Load without checking it and relies on that file.
    TWindows w(Start);
  }
  // Each case breaks one thing: the first has a usable size far off any screen, the second a
  // usable position with a negative width. Both must lead to the full design size, not to a partly
  // corrected rectangle.
  for (auto [left, top, width, height] : {std::array{-40000, -40000, 900, 700}, std::array{10, 10, -900, 700}}) {
    TOptionsStore store(Start.Folders.DataFile("Options.cds"));
    auto r = *store.Load();
    r.Left = left;
    r.Top = top;
    r.Width = width;
    r.Height = height;
    store.Save(r);
    // This window closes at the end of the pass and saves its own bounds, so the next pass loads
    // those and replaces the four values again.
    TWindows w(Start);
    EXPECT_EQ(w.Main->size(), QSize(845, 672));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().intersects(w.Main->frameGeometry()));
  }
}

TEST_F(MainWindow, ResizingKeepsTheAddressFieldAndSeekBar150Narrower) {
  TWindows w(Start);
  for (int width : {700, 1200}) {
    w.Main->resize(width, 600);
    QTest::qWait(10);
    // At a window width of 700 both controls must be 550 wide, at 1200 they must be 1050. Edit1 is
    // measured although it is hidden on a first run, as a hidden widget still has a size.
    EXPECT_EQ(w.Main->Edit1->width(), width - 150);
    EXPECT_EQ(w.Main->TrackBar1->width(), width - 150);
  }
}

TEST_F(MainWindow, AStyleClickAppliesItAndIsSaved) {
  {
    TWindows w(Start);
    w.ClickTab(4);
    w.ClickStyle("Dark.style");
    EXPECT_EQ(qApp->styleSheet(), StyleText(Start, "Dark.style"));
    EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Dark.style");
    // Only styles that have a sheet are listed, and "System" last.
    QStringList listed;
    for (int i = 0; i < w.Main->ListBox1->count(); ++i)
      listed << w.Main->ListBox1->item(i)->text();
    // The comparison is exact in order as well as content. The order is not alphabetical:
    // EmeraldDark comes before Diamond.
    EXPECT_EQ(listed, (QStringList{"Air.Style", "Blend.Style", "Dark.style", "Light.Style", "CoralCrystal.Style",
                                   "EmeraldDark.Style", "Diamond.Style", "Jet.Style", "System"}));
  }
  // With the sheet cleared, the second window has to load and apply the saved style itself for the
  // last check to pass.
  qApp->setStyleSheet(QString());
  TWindows w(Start);
  EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Dark.style");
  EXPECT_EQ(w.Main->ListBox1->currentItem()->text(), "Dark.style");
  // The first window saved options when it closed, so the grids now take the saved colour; the
  // same style was compared without one above.
  EXPECT_EQ(qApp->styleSheet(), StyleText(Start, "Dark.style", SavedGrid));
}

TEST_F(MainWindow, AStyleFileThatDoesNotParseIsSkipped) {
  // The first rule is valid and the second is broken. The sheet has to be refused as a whole, so a
  // red text colour from the first half must not slip through.
  TStartFolder::Write(Start.Folders.StylePath + "Jet.Style", "QWidget { color: red; } QPushButton { {{{ ");
  {
    TWindows w(Start);
    w.ClickTab(4);
    w.ClickStyle("Jet.Style");
    EXPECT_EQ(qApp->styleSheet(), StyleText(Start, "Air.Style")) << "the look stays";
  }
  // Saved as the style to start with, it falls back to Air.
  qApp->setStyleSheet(QString());
  TWindows w(Start);
  EXPECT_EQ(qApp->styleSheet(), StyleText(Start, "Air.Style", SavedGrid));
  EXPECT_FALSE(StyleSheetParses("QPushButton { {{{ "));
  EXPECT_TRUE(StyleSheetParses(StyleText(Start, "Light.Style")));
}

TEST_F(MainWindow, SaveOnTheOptionsTabKeepsUserAndFolderTypingAloneDoesNot) {
  {
    TWindows w(Start);
    w.ClickTab(4);
    // The field may already hold a name, and typed keys would be added to it.
    w.Main->Edit6->clear();
    QTest::keyClicks(w.Main->Edit6, "Ann");
    QTest::mouseClick(w.Main->SaveBtn, Qt::LeftButton);
    // These keys turn the field into "Annie" after the save. Closing the window writes the options
    // once more, and that write must still carry "Ann".
    QTest::keyClicks(w.Main->Edit6, "ie");
  }
  TWindows w(Start);
  EXPECT_EQ(w.Main->AppParts().Settings.LocalUser, "Ann");
  EXPECT_EQ(w.Main->Edit6->text(), "Ann");
}

TEST_F(MainWindow, HelpFollowsTheActiveTabAndNextWalksTheContents) {
  TWindows w(Start);
  w.ClickTab(2); // "History  "
  QTest::mouseClick(w.Main->HelpBtn, Qt::LeftButton);
  ASSERT_TRUE(w.Help->isVisible());
  EXPECT_EQ(w.Help->windowTitle(), "Quillon Media Player Help");
  // Topics count from 1 and tabs from 0, so tab 2 gives topic 3. The contents list stays at row 0
  // whatever topic is shown.
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(3).join('\n'));
  EXPECT_EQ(w.Help->ListBox1->currentRow(), 0);
  QTest::mouseClick(w.Help->PreviousBtn, Qt::LeftButton);
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(3).join('\n')) << "Previous at the first entry does nothing";
  QTest::mouseClick(w.Help->NextBtn, Qt::LeftButton);
  // Next goes by the contents row, not by the topic on show: the row moves from 0 to 1, which is
  // topic 2, although topic 3 was displayed.
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(2).join('\n'));
  // From topic 2, three clicks reach topic 5 and the remaining two must change nothing.
  for (int i = 0; i < 5; ++i)
    QTest::mouseClick(w.Help->NextBtn, Qt::LeftButton);
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(5).join('\n')) << "Next stops at the last topic";

  QTest::mouseClick(w.Help->ContentBtn, Qt::LeftButton);
  EXPECT_TRUE(w.Help->Panel1->isVisible());
  EXPECT_EQ(w.Help->ContentBtn->text(), "Contents Off");
  QListWidget* contents = w.Help->ListBox1;
  QTest::qWait(20); // the list lays out its entries once shown
  contents->scrollToItem(contents->item(3));
  QTest::qWait(20);
  // A double click: press and release, then the second press.
  const QPoint entry = contents->visualItemRect(contents->item(3)).center();
  QTest::mouseClick(contents->viewport(), Qt::LeftButton, {}, entry);
  QTest::mouseDClick(contents->viewport(), Qt::LeftButton, {}, entry);
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(4).join('\n'));
  QTest::mouseClick(w.Help->ContentBtn, Qt::LeftButton);
  EXPECT_FALSE(w.Help->Panel1->isVisible());

  const qreal size = w.Help->Memo1->font().pointSizeF();
  QTest::mouseDClick(w.Help->Memo1->viewport(), Qt::LeftButton);
  QTest::mouseDClick(w.Help->Memo1->viewport(), Qt::LeftButton);
  // Two double clicks, one point each.
  EXPECT_EQ(w.Help->Memo1->font().pointSizeF(), size + 2);

  // Shown again from the "Options" tab: topic 5, contents back at the top.
  w.Help->hide();
  w.ClickTab(4);
  QTest::mouseClick(w.Main->HelpBtn, Qt::LeftButton);
  EXPECT_EQ(w.Help->Memo1->toPlainText(), HelpTopic(5).join('\n'));
  // The double click above had left the list at row 3, so row 0 here proves that showing the help
  // resets it.
  EXPECT_EQ(w.Help->ListBox1->currentRow(), 0);
}

TEST_F(MainWindow, CorruptDataSetsAreKeptAsideAndToldOnce) {
  // The data folder must exist before the broken files can be written into it. The window helper
  // calls Prepare again, on folders that are already there.
  ASSERT_EQ(Start.Folders.Prepare(), QString());
  const QByteArray garbage = QByteArray("this is not a database\n").repeated(100);
  TStartFolder::Write(Start.Folders.DataFile("Favorites.cds"), garbage);
  TStartFolder::Write(Start.Folders.DataFile("Options.cds"), garbage);
  TWindows w(Start);
  QMessageBox* box = nullptr;
  // The message is found by its object name and may come up after the constructor has returned,
  // hence the polling. It does not block, or the test could not go on to click it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (box = w.Main->findChild<QMessageBox*>("DataSetAside")) != nullptr; }, 2000));
  EXPECT_EQ(w.Main->findChildren<QMessageBox*>().size(), 1) << "one message for both files";
  EXPECT_TRUE(box->text().contains("Favorites.cds") && box->text().contains("Options.cds")) << box->text().toStdString();
  // The files set aside land in the root folder, not in DataFiles. There must be two, since
  // History.cds was left alone, and each must hold the original bytes unchanged.
  const QStringList aside = QDir(Start.Folders.RootPath).entryList({"*.bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 2);
  for (const QString& f : aside)
    EXPECT_EQ(TStartFolder::Read(Start.Folders.RootPath + f), garbage) << f.toStdString();
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  // The message has to be destroyed, not just hidden, as a hidden box would still be found among
  // the window's children.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Main->findChildren<QMessageBox*>().isEmpty(); }, 2000));
  // The new files are usable data sets: the window writes its options there.
  w.Main->close();
  EXPECT_TRUE(TOptionsStore(Start.Folders.DataFile("Options.cds")).Load().has_value());
  EXPECT_TRUE(QDir(Start.Folders.RootPath).entryList({"*.bad-*"}, QDir::Files).size() == 2) << "nothing more set aside";
}
