// Styles as a user meets them on the "Options" tab: a sheet dropped into
// their own styles folder, "System", the desktop's own look, and the style
// that is applied already.
#include "app/window/main_window.h"
#include "tests/app/window_fixture.h"

#include <QDir>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void ClickStyle(TMain1* Main, const QString& Name) {
  QListWidget* list = Main->ListBox1;
  const QList<QListWidgetItem*> found = list->findItems(Name, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << Name.toStdString();
  list->scrollToItem(found[0]);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

// Counts one kind of event sent to any object while it lives.
class TEventCounter : public QObject {
public:
  explicit TEventCounter(QEvent::Type Type) : FType(Type) { qApp->installEventFilter(this); }
  ~TEventCounter() override { qApp->removeEventFilter(this); }
  int Count = 0;

protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == FType)
      ++Count;
    return false;
  }


private:
  QEvent::Type FType;
};

class StylesWindow : public ::testing::Test {
protected:
  void SetUp() override { qApp->setStyleSheet(QString()); }
  void TearDown() override {
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QPalette());
  }
  TStartFolder Start;
};

} // namespace

// A sheet the user drops into their styles folder while the program runs
// is listed once the "Options" tab shows, applies when clicked, and is the
// style of the next start.
TEST_F(StylesWindow, ASheetDroppedIntoTheUsersFolderAppearsAndApplies) {
  const QByteArray sheet = "QWidget { background-color: #102030; color: #f0e0d0; }\n";
  {
    TTestWindow w(Start);
    w.ClickTab(4);
    EXPECT_TRUE(w.Main->ListBox1->findItems("Mine.qss", Qt::MatchExactly).isEmpty());
    QDir().mkpath(Start.Folders.UserStylePath);
    TStartFolder::Write(Start.Folders.UserStylePath + "Mine.qss", sheet);
    w.ClickTab(0);
    w.ClickTab(4);
    ClickStyle(w.Main.get(), "Mine.qss");
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(sheet));
    EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Mine.qss");
  }
  qApp->setStyleSheet(QString());
  TTestWindow w(Start);
  EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Mine.qss");
  EXPECT_TRUE(qApp->styleSheet().startsWith(QString::fromUtf8(sheet).trimmed())) << qApp->styleSheet().toStdString();
}

// "System" drops the style sheet, so the window follows the desktop's
// palette, light or dark, as the platform changes it.
TEST_F(StylesWindow, SystemFollowsThePlatformPalette) {
  TTestWindow w(Start);
  w.ClickTab(4);
  ClickStyle(w.Main.get(), "Air.Style");
  EXPECT_TRUE(qApp->styleSheet().contains("QToolBar {"));
  ClickStyle(w.Main.get(), "System");
  EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "System");
  EXPECT_FALSE(qApp->styleSheet().contains("QToolBar {"));
  struct TCase {
    const char* Scheme;
    QColor Window, Text;
  } cases[] = {{"dark", QColor(0x20, 0x20, 0x24), QColor(0xee, 0xee, 0xee)},
               {"light", QColor(0xf4, 0xf4, 0xf4), QColor(0x10, 0x10, 0x10)}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scheme);
    // What the platform does when the desktop's scheme changes.
    QPalette palette;
    palette.setColor(QPalette::Window, c.Window);
    palette.setColor(QPalette::WindowText, c.Text);
    QApplication::setPalette(palette);
    QApplication::processEvents();
    EXPECT_EQ(w.Main->palette().color(QPalette::Window), c.Window);
    EXPECT_EQ(w.Main->TabItem5->palette().color(QPalette::WindowText), c.Text);
    EXPECT_EQ(w.Main->ListBox1->palette().color(QPalette::Window), c.Window);
  }
}

// The sheet that is applied already is not applied again: each time
// polished every control of the window anew. A start with a stored style
// applied it when the window was made and again when it was shown (the
// grids' colour), the largest part of the time the window took to show; a
// double click on the current style applied it twice more.
TEST_F(StylesWindow, TheStyleAppliedAlreadyPolishesNothingAgain) {
  {
    TTestWindow w(Start);
    w.ClickTab(4);
    ClickStyle(w.Main.get(), "Air.Style");
  }
  qApp->setStyleSheet(QString());
  TTestWindow w(Start);
  EXPECT_EQ(w.Main->AppParts().Settings.StyleName, "Air.Style");
  const QString applied = qApp->styleSheet();
  EXPECT_TRUE(applied.contains("QToolBar {"));
  w.ClickTab(4);
  TEventCounter restyled(QEvent::StyleChange);
  QListWidget* list = w.Main->ListBox1;
  const QPoint current = list->visualItemRect(list->currentItem()).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, current);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, current);
  EXPECT_EQ(qApp->styleSheet(), applied);
  EXPECT_EQ(restyled.Count, 0);
  // Another style still restyles what is there.
  ClickStyle(w.Main.get(), "Dark.style");
  EXPECT_GT(restyled.Count, 0);
}
