// Chapters, the speed steps, the A-B loop and the frame back-step, driven
// through the window's keys and menu over a real player (offscreen), and
// through the playback controller alone.
#include "app/desktop/mpris_service.h"
#include "app/playback/playback_controller.h"
#include "app/window/seek_bar.h"
#include "app/window/seek_thumbnail.h"
#include "tests/app/desktop_fixture.h"
#include "tests/app/window_controls.h"
#include "preview/thumbnail_provider.h"

#include <QSignalSpy>

#include <algorithm>

namespace {

// The pictures the player shows, by their times.
struct TShown {
  explicit TShown(TAVPlayer& Player) {
    Player.OnVideoDisplay = [this](TAVPlayer* P, AVFrame*) { Last = P->CurrentPicturePts(); };
  }
  bool Near(double Seconds, double Tolerance = 0.005, int TimeoutMs = 5000) {
    return ProcessEventsUntil([&] { return std::abs(Last - Seconds) < Tolerance; }, TimeoutMs);
  }
  // The first picture at or after Seconds (the fixture's pictures lie
  // 23 ms after each 40 ms step: its sound starts first).
  bool From(double Seconds) {
    return ProcessEventsUntil([&] { return Last >= Seconds - 0.001 && Last < Seconds + 0.04; }, 5000);
  }
  double Last = -1;
};

} // namespace

// The "Chapters" menu lists each chapter with its time; the seek bar has a
// tick at each chapter after the first; Page Down and Page Up go to the next
// and previous chapter (to the chapter before when one has just begun), and
// the hover picture names the chapter under the pointer.
TEST(NavigationWindow, ChaptersInTheMenuOnTheBarAndOnThePageKeys) {
  TDesktopWindow w;
  QMenu* chapters = Named<QMenu>(w.Main.get(), "ChapterMenu");
  TSeekThumbnail* thumbnail = Named<TSeekThumbnail>(w.Main.get(), "SeekThumbnail");
  w.Play(ChapteredVideo());
  TShown shown(*w.Player);
  w.Key(Qt::Key_Space);
  ASSERT_TRUE(w.Player->Paused());
  QStringList items;
  emit w.Main->PopupMenu1->aboutToShow();
  for (QAction* a : chapters->actions())
    items << a->iconText(); // as shown: an "&" in a title is no mnemonic
  EXPECT_EQ(items, QStringList({"0:00:00 Opening", "0:00:02 Q & A", "0:00:04 End"}));
  EXPECT_TRUE(chapters->isEnabled());
  EXPECT_TRUE(chapters->actions()[0]->isChecked()) << "the chapter playing";
  EXPECT_EQ(w.Main->TrackBar1->ChapterMarks(), std::vector<int>({2000, 4000}));

  struct TStep {
    int Key;
    double To;
  } steps[] = {{Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 4}, {Qt::Key_PageDown, 4}, // no chapter after the last
               {Qt::Key_PageUp, 2}};                                                // 4 s had just begun
  for (const TStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.Key << " to " << s.To);
    w.Key(s.Key);
    EXPECT_TRUE(shown.From(s.To)) << shown.Last << " position " << w.Main->AppParts().Playback.Position();
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.Player->Paused(); }, 2000));
  }
  w.MenuAction("mnuChapter3")->trigger();
  EXPECT_TRUE(shown.From(4)) << shown.Last;
  EXPECT_EQ(w.Main->AppParts().Playback.Chapter(), 2);
  // The bus's metadata names it too.
  EXPECT_EQ(MprisMetadata(w.Main->AppParts().Desktop.MprisState()).value("quillon:chapter").toString(), "End");

  // The hover picture over the middle chapter.
  auto* thumbnails = Named<TThumbnailProvider>(w.Main.get(), "Thumbnails");
  ASSERT_TRUE(ProcessEventsUntil([&] { return thumbnails->available(); }, 8000));
  TSeekBar* bar = w.Main->TrackBar1;
  QTest::mouseMove(bar, QPoint(bar->XOf(3000), bar->height() / 2));
  ASSERT_TRUE(ProcessEventsUntil([&] { return thumbnail->isVisible(); }, 5000))
      << bar->XOf(3000) << " of " << bar->width() << " max " << bar->maximum();
  EXPECT_EQ(thumbnail->Chapter(), "Q & A");
  EXPECT_NEAR(thumbnail->Seconds(), 3, 0.2);
}

// A medium without chapters: an empty, disabled menu and no ticks.
TEST(NavigationWindow, AMediumWithoutChaptersHasNoMenuEntriesAndNoTicks) {
  TDesktopWindow w;
  QMenu* chapters = Named<QMenu>(w.Main.get(), "ChapterMenu");
  w.Play(TwentySecondVideo());
  emit w.Main->PopupMenu1->aboutToShow();
  EXPECT_TRUE(chapters->actions().isEmpty());
  EXPECT_FALSE(chapters->isEnabled());
  EXPECT_TRUE(w.Main->TrackBar1->ChapterMarks().empty());
  const double before = w.Player->Position();
  w.Key(Qt::Key_PageDown);
  EXPECT_LT(w.WaitPosition(), before + 1.5) << "Page Down seeks nowhere";
}

// "]" and "[" walk the speed steps, Backspace is normal speed again, and
// the status bar says the speed while it is not normal.
TEST(NavigationWindow, SpeedKeysWalkTheStepsAndTheStatusBarSaysTheSpeed) {
  TDesktopWindow w;
  QLabel* speed = Named<QLabel>(w.Main.get(), "SpeedLabel");
  w.Play(TwentySecondVideo());
  struct TStep {
    int Key;
    double Rate;
    const char* Text; // empty: the label is hidden
  } steps[] = {{Qt::Key_BracketRight, 1.25, "Speed 1.25×"}, {Qt::Key_BracketRight, 1.5, "Speed 1.5×"},
               {Qt::Key_Backspace, 1, ""},                   {Qt::Key_BracketLeft, 0.75, "Speed 0.75×"},
               {Qt::Key_BracketLeft, 0.5, "Speed 0.5×"},     {Qt::Key_BracketLeft, 0.25, "Speed 0.25×"},
               {Qt::Key_BracketLeft, 0.25, "Speed 0.25×"},   {Qt::Key_Backspace, 1, ""}};
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Rate);
    if (s.Key == Qt::Key_BracketRight)
      w.Key(']');
    else if (s.Key == Qt::Key_BracketLeft)
      w.Key('[');
    else
      w.Key(s.Key);
    EXPECT_DOUBLE_EQ(w.Main->AppParts().Playback.Rate(), s.Rate);
    EXPECT_EQ(speed->isVisibleTo(w.Main.get()), *s.Text != 0);
    EXPECT_EQ(speed->text(), QString::fromUtf8(s.Text));
    EXPECT_EQ(speed->accessibleName(), QString::fromUtf8(s.Text));
  }
}

// "l" sets A, then B; playback goes back to A's very picture each time it
// reaches B, through a pause and a change of speed; the marks are on the
// seek bar and in the status bar; a third "l" or another medium clears it.
TEST(NavigationWindow, TheABLoopComesBackToAAndGoesWithTheMedium) {
  TDesktopWindow w;
  QLabel* loop = Named<QLabel>(w.Main.get(), "LoopLabel");
  w.Play(ChapteredVideo());
  TShown shown(*w.Player);
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Position() > 1.0; }, 5000));
  w.Key('l');
  const std::optional<double> a = w.Main->AppParts().Playback.Loop().A();
  ASSERT_TRUE(a);
  EXPECT_TRUE(loop->isVisibleTo(w.Main.get()));
  EXPECT_TRUE(loop->text().startsWith("A 0:00:01")) << loop->text().toStdString();
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Position() > *a + 0.8; }, 5000));
  w.Key('l');
  const std::optional<double> b = w.Main->AppParts().Playback.Loop().B();
  ASSERT_TRUE(b);
  EXPECT_TRUE(loop->text().contains(" - B 0:00:0"));
  EXPECT_TRUE(w.Main->TrackBar1->LoopA() && w.Main->TrackBar1->LoopB());

  // Each time round: the picture at A comes again, and nothing far past B.
  auto loopsOnce = [&] {
    double latest = 0;
    const bool back = ProcessEventsUntil(
        [&] {
          latest = std::max(latest, shown.Last);
          return shown.Last >= *a - 0.001 && shown.Last < *a + 0.041 && latest > *a + 0.3;
        },
        6000);
    EXPECT_LE(latest, *b + 0.25) << "played on past B";
    return back;
  };
  EXPECT_TRUE(loopsOnce()) << "back at A";
  w.Key(Qt::Key_Space);
  QTest::qWait(300);
  w.Key(Qt::Key_Space);
  w.Key(']');
  EXPECT_TRUE(loopsOnce()) << "after a pause and at 1.25×";
  w.Key(Qt::Key_Backspace);

  // A third "l" clears it; so does another medium.
  w.Key('l');
  EXPECT_FALSE(w.Main->AppParts().Playback.Loop().A());
  EXPECT_FALSE(loop->isVisibleTo(w.Main.get()));
  EXPECT_FALSE(w.Main->TrackBar1->LoopA());
  w.Key('l');
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Position() > *a + 0.5; }, 5000));
  w.Key('l');
  ASSERT_TRUE(w.Main->AppParts().Playback.Loop().Looping());
  w.Play(TwentySecondVideo());
  EXPECT_FALSE(w.Main->AppParts().Playback.Loop().A());
  EXPECT_FALSE(loop->isVisibleTo(w.Main.get()));
}

// "," shows the picture before the one on screen, exactly, paused, on a
// medium whose key frames are 10 s apart and which has B-frames; at the
// first picture it stays.
TEST(NavigationWindow, CommaStepsBackOnePictureExactlyOnALongGroupWithBFrames) {
  const std::string movie = MakeFixture("nav_gop250.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                                                          "-c:v libx264 -preset veryfast -g 250 -bf 3 -pix_fmt yuv420p");
  TDesktopWindow w;
  w.Play(movie);
  TShown shown(*w.Player);
  w.Key(Qt::Key_Space);
  ASSERT_TRUE(w.Player->Paused());
  w.Player->SetPositionExact(9.6);
  ASSERT_TRUE(shown.Near(9.6, 0.001)) << shown.Last;
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Paused(); }, 2000));
  double at = shown.Last;
  for (int i = 0; i < 3; ++i) {
    w.Key(',');
    at -= 0.04;
    EXPECT_TRUE(shown.Near(at, 0.001)) << "step " << i << " shows " << shown.Last;
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.Player->Paused(); }, 2000));
  }
  w.Player->SetPositionExact(0);
  ASSERT_TRUE(shown.Near(0, 0.001));
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->Paused(); }, 2000));
  w.Key(',');
  QTest::qWait(300);
  EXPECT_NEAR(shown.Last, 0, 0.001) << "nothing before the first picture";
}
