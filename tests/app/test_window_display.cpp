// What the main window shows of a medium, and what screen readers read of
// it: labels whose text changes are read as that text, the help window is a
// dialog, a live stream shows "live" and cannot be sought, and a medium
// without video shows its name where the picture would be.
#include "app/app_parts.h"
#include "app/window/help_window.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/app/window_controls.h"
#include "tests/fixtures.h"
#include "tests/net_servers.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QString Read(QWidget* W) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(W);
  return a ? a->text(QAccessible::Name) : QStringLiteral("<none>");
}

struct TShownWindow {
  TStartFolder Start;
  TAVPlayer Player;
  std::unique_ptr<TAppParts> Parts;
  std::unique_ptr<TMain1> Main;
  TShownWindow() {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    Player.SetLogLevel(llError);
    Parts = std::make_unique<TAppParts>(Start.Folders, &Player);
    Main = std::make_unique<TMain1>(*Parts, QString());
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }
  ~TShownWindow() {
    Player.CloseMovie();
    Main.reset();
  }
  bool Open(const QString& Path) {
    Parts->Playback.Open(Path, TOpenKind::Dialog);
    return QTest::qWaitFor([&] { return Player.Playing() && !Parts->Playback.Opening(); }, 8000);
  }
};

} // namespace

// The status line, the times and the help window as a screen reader finds
// them.
TEST(WindowDisplay, ScreenReadersReadWhatTheLabelsShow) {
  TShownWindow w;
  QLabel* total = Named<QLabel>(w.Main.get(), "TotalLabel");
  QLabel* elapsed = Named<QLabel>(w.Main.get(), "ElapsedLabel");
  const QString clip = QString::fromStdString(MakeFixture(
      "display_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i sine=duration=3 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"));
  ASSERT_TRUE(w.Open(clip));
  w.Main->AppParts().Desktop.SetLevel(0.5);
  EXPECT_EQ(w.Main->Label1->text(), "Volume 50 %");
  EXPECT_EQ(Read(w.Main->Label1), "Volume 50 %");
  EXPECT_EQ(Read(total), "0:00:03");
  ASSERT_TRUE(QTest::qWaitFor([&] { return elapsed->text() != "0:00:00"; }, 5000));
  EXPECT_EQ(Read(elapsed), elapsed->text());
  EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player - " + clip);

  THelpWin1 help(w.Main.get(), w.Main->TabControl1, {});
  help.ShowHelp();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&help);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Dialog);
  EXPECT_EQ(a->text(QAccessible::Name), "Quillon Media Player Help");
}

// A radio of unknown length: "live" for its total, a seek bar that does
// not move, and the station's name where the picture would be.
TEST(WindowDisplay, ALiveStreamLooksLive) {
  TShownWindow w;
  QLabel* total = Named<QLabel>(w.Main.get(), "TotalLabel");
  QLabel* picture = Named<QLabel>(w.Main.get(), "AudioPicture1");
  const std::string mp3 =
      MakeFixture("display_radio.mp3", "-f lavfi -i sine=frequency=330:duration=6 -c:a libmp3lame -b:a 64k");
  TIcyServer server(mp3, 2048, "Quillon First Song");
  QTest::mouseClick(w.Main->InternetBtn1, Qt::LeftButton);
  QTest::keyClicks(w.Main->Edit1, QString::fromStdString(server.Url()));
  QTest::keyClick(w.Main->Edit1, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return total->isVisible() && !w.Parts->Playback.Opening(); }, 8000));
  EXPECT_EQ(total->text(), "live");
  EXPECT_FALSE(w.Main->TrackBar1->isEnabled());
  QSignalSpy seeks(&w.Parts->Playback, &TPlaybackController::SeekedTo);
  QTest::mouseClick(w.Main->TrackBar1, Qt::LeftButton, {}, QPoint(w.Main->TrackBar1->width() * 3 / 4, 10));
  EXPECT_EQ(seeks.count(), 0);
  EXPECT_TRUE(picture->isVisible());
  EXPECT_FALSE(picture->text().isEmpty());
  server.Release();
}

// A medium without video shows its title, else its file's name, instead
// of a black area; a video shows its picture.
TEST(WindowDisplay, AMediumWithoutVideoShowsItsName) {
  TShownWindow w;
  QLabel* picture = Named<QLabel>(w.Main.get(), "AudioPicture1");
  struct TCase {
    std::string Name, Args;
    QString Shown; // empty: no stand-in
  } cases[] = {
      {"display_titled.mp3", "-f lavfi -i sine=duration=3 -metadata title=Quillon_Tone -c:a libmp3lame", "Quillon_Tone"},
      {"display_plain.mp3", "-f lavfi -i sine=duration=3 -c:a libmp3lame", "display_plain.mp3"},
      {"display_video.mp4",
       "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(w.Open(QString::fromStdString(MakeFixture(c.Name, c.Args))));
    EXPECT_EQ(picture->isVisible(), !c.Shown.isEmpty());
    if (!c.Shown.isEmpty()) {
      EXPECT_EQ(picture->text(), c.Shown);
      EXPECT_EQ(Read(picture), c.Shown);
    }
  }
}
