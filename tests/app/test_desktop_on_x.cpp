// What needs a real display: fullscreen on an X server (Xvfb, started by
// scripts/with_xvfb.sh --wm), and pictures of the shortcuts dialog and a track
// menu. Skipped on the offscreen platform.
#include "tests/app/desktop_fixture.h"
#include "tests/app/window_controls.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QWindow>

namespace {

// True for Qt's xcb plugin alone, so an offscreen run skips the tests that ask this first. They
// depend on a server that resizes windows in its own time and has pixels to grab.
bool OnX() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// Notes the window's geometry and splitter sizes before "f" and compares both after Escape. The
// steps between build on each other: the controls must be gone before the mouse can be seen to
// bring them back.
TEST(DesktopOnX, FullscreenShowsTheVideoAloneAndLeavingRestoresTheWindow) {
  if (!OnX())
    GTEST_SKIP() << "needs an X display (scripts/with_xvfb.sh --wm)";
  TDesktopWindow w;
  w.Main->setGeometry(60, 80, 900, 640);
  // An X server carries out a geometry request later, so without this wait the geometry noted
  // below could be a passing one.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->geometry() == QRect(60, 80, 900, 640); }, 3000));
  w.Play(TwentySecondVideo());
  QTest::qWait(200);
  const QRect normal = w.Main->geometry();
  const QList<int> sizes = w.Main->Splitter1->sizes();

  w.Key('f');
  const QRect screen = w.Main->screen()->geometry();
  // The full-screen flag and the new size can arrive at different moments, so both are awaited
  // before the layout is checked.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->isFullScreen() && w.Main->geometry() == screen; }, 3000))
      << "fullscreen over " << screen.width() << "x" << screen.height();
  EXPECT_EQ(w.Main->windowHandle()->visibility(), QWindow::FullScreen);
  EXPECT_FALSE(w.Main->ToolBar1->isVisible());
  EXPECT_FALSE(w.Main->TabControl1->isVisible());
  EXPECT_FALSE(w.Main->StatusBar1->isVisible());
  EXPECT_EQ(w.Main->AVView1->cursor().shape(), Qt::BlankCursor);
  EXPECT_GT(w.Main->AVView1->height(), screen.height() - 20) << "the video fills the screen";

  // The mouse moving brings the controls and the pointer back; 2 s after
  // it stopped, they go again.
  QTest::mouseMove(w.Main->AVView1, QPoint(100, 100));
  // The second point differs from the first, so there is real movement even if the pointer already
  // stood at 100,100.
  QTest::mouseMove(w.Main->AVView1, QPoint(140, 120));
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->ToolBar1->isVisible(); }, 2000));
  EXPECT_TRUE(w.Main->TabControl1->isVisible());
  EXPECT_NE(w.Main->AVView1->cursor().shape(), Qt::BlankCursor);
  QTest::qWait(1500);
  EXPECT_TRUE(w.Main->ToolBar1->isVisible()) << "still there 1.5 s after";
  // Together with the 1.5 s already waited, this accepts hiding from 1.5 to about 3 s after the
  // last move, which leaves a slow machine some room around the 2 s.
  EXPECT_TRUE(ProcessEventsUntil([&] { return !w.Main->ToolBar1->isVisible(); }, 1500)) << "gone after 2 s";
  EXPECT_TRUE(w.Main->AppParts().Desktop.ControlsHidden());
  EXPECT_EQ(w.Main->AVView1->cursor().shape(), Qt::BlankCursor);

  w.Key(Qt::Key_Escape);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !w.Main->isFullScreen() && w.Main->geometry() == normal; }, 3000))
      << "back at " << w.Main->geometry().x() << "," << w.Main->geometry().y() << " " << w.Main->geometry().width() << "x"
      << w.Main->geometry().height();
  EXPECT_TRUE(w.Main->ToolBar1->isVisible());
  EXPECT_TRUE(w.Main->TabControl1->isVisible());
  EXPECT_TRUE(w.Main->StatusBar1->isVisible());
  EXPECT_EQ(w.Main->Splitter1->sizes(), sizes);
  EXPECT_NE(w.Main->AVView1->cursor().shape(), Qt::BlankCursor);
}

// Pictures for the documentation, written when QUILLON_SHOTS_DIR names a
// folder.
TEST(DesktopOnX, PicturesOfTheShortcutsDialogAndATrackMenu) {
  const QString dir = qEnvironmentVariable("QUILLON_SHOTS_DIR");
  if (!OnX() || dir.isEmpty())
    GTEST_SKIP() << "needs an X display and QUILLON_SHOTS_DIR";
  TDesktopWindow w;
  w.Main->setGeometry(40, 40, 845, 672);
  w.Play(TwoAudioTracks());
  w.MenuAction("Keyboard shortcuts")->trigger();
  auto* shortcuts = Named<QDialog>(w.Main.get(), "ShortcutsDialog1");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shortcuts));
  QTest::qWait(300);
  const QRect dialog = shortcuts->frameGeometry();
  // Window id 0 makes grabWindow() read the screen itself, so the frame drawn by the window
  // manager is in the picture. save() returns false when the folder does not exist, and the test
  // then fails.
  EXPECT_TRUE(w.Main->screen()->grabWindow(0, dialog.x(), dialog.y(), dialog.width(), dialog.height())
                  .save(dir + "/keyboard-shortcuts.png"));
  shortcuts->close();

  // Emitting the signal by hand runs what is connected to it without putting the parent menu on
  // screen, where it would be in the picture.
  emit w.Main->PopupMenu1->aboutToShow();
  auto* tracks = Named<QMenu>(w.Main.get(), "AudioTrackMenu");
  tracks->popup(w.Main->mapToGlobal(QPoint(300, 200)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tracks));
  QTest::qWait(300);
  // The smallest rectangle around both, so a menu hanging past the window's edge is not cut off.
  const QRect area = w.Main->frameGeometry().united(tracks->geometry());
  EXPECT_TRUE(w.Main->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(dir + "/audio-track-menu.png"));
  tracks->close();
}

// The chapter ticks and the A-B loop's marks on the seek bar, the speed and
// the loop in the status bar, and the "Chapters" menu, for the documentation.
TEST(DesktopOnX, PicturesOfTheChaptersMenuAndTheSeekBarMarks) {
  const QString dir = qEnvironmentVariable("QUILLON_SHOTS_DIR");
  if (!OnX() || dir.isEmpty())
    GTEST_SKIP() << "needs an X display and QUILLON_SHOTS_DIR";
  TDesktopWindow w;
  w.Main->setGeometry(40, 40, 845, 672);
  w.Play(ChapteredVideo());
  w.Key(']');
  w.Key('l');
  // The first "l" set A soon after the start; waiting past 3.2 s puts B well away from it on the
  // bar. The pause below then keeps the picture still for the grab.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Position() > 3.2; }, 5000));
  w.Key('l');
  w.Key(Qt::Key_Space);
  QTest::qWait(300);
  const QRect window = w.Main->frameGeometry();
  EXPECT_TRUE(w.Main->screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                  .save(dir + "/seek-bar-marks.png"));
  emit w.Main->PopupMenu1->aboutToShow();
  auto* chapters = Named<QMenu>(w.Main.get(), "ChapterMenu");
  chapters->popup(w.Main->mapToGlobal(QPoint(300, 200)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chapters));
  QTest::qWait(300);
  const QRect area = window.united(chapters->geometry());
  EXPECT_TRUE(w.Main->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                  .save(dir + "/chapters-menu.png"));
  chapters->close();
}
