// The playback controller's chapters, A-B loop and frame back-step alone,
// without a window: a real player on generated media, the pictures it shows
// by their times, and what the controller reports checked with signal spies.
#include "app/playback/playback_controller.h"
#include "tests/app/controller_fixture.h"
#include "tests/app/desktop_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// The controller over a player whose pictures are followed by their times
// (the handler is set before the open: the player asks for it there).
struct TNavigated : TControlled {
  double Shown = -1; // the time of the picture last shown
  TNavigated() {
    Player.OnVideoDisplay = [this](TAVPlayer* P, AVFrame*) { Shown = P->CurrentPicturePts(); };
  }
  ~TNavigated() { Player.OnVideoDisplay = nullptr; }
  bool Open(const std::string& Path) {
    QSignalSpy opened(Playback.get(), &TPlaybackController::Opened);
    QSignalSpy failed(Playback.get(), &TPlaybackController::OpenFailed);
    Playback->Open(QString::fromStdString(Path), TOpenKind::Dialog);
    return Settled(opened, failed) && opened.count() == 1;
  }
  // Paused on the very picture at Seconds.
  bool PausedAt(double Seconds) {
    if (!Player.Paused())
      Playback->TogglePause();
    Playback->SeekExact(Seconds);
    return ShowsFrom(Seconds) && StaysPaused();
  }
  // The first picture at or after Seconds is shown (the chaptered fixture's
  // pictures lie 23 ms after each 40 ms step: its sound starts first).
  bool ShowsFrom(double Seconds) {
    return QTest::qWaitFor([&] { return Shown >= Seconds - 0.001 && Shown < Seconds + 0.04; }, 5000);
  }
  bool StaysPaused() {
    return QTest::qWaitFor([&] { return Player.Paused(); }, 2000);
  }
};

} // namespace

// Chapters of the three-chapter fixture (0, 2 and 4 s): each step lands on
// a chapter's first picture, paused as it was; "previous" just after a
// chapter began goes to the one before (at the first, to its start again);
// past the last, or to a chapter that is not there, nothing moves.
TEST(PlaybackController, ChapterStepsLandOnEachChapterStart) {
  TNavigated t;
  ASSERT_TRUE(t.Open(ChapteredVideo()));
  ASSERT_EQ(t.Playback->Chapters().size(), 3u);
  ASSERT_TRUE(t.PausedAt(1));
  TPlaybackController& p = *t.Playback;
  struct TStep {
    const char* What;
    void (*Go)(TPlaybackController&);
    bool Seeks;   // a picture is shown anew
    double Start; // where it lands
    int Chapter;
  } steps[] = {
      {"next", [](TPlaybackController& P) { P.NextChapter(); }, true, 2, 1},
      {"next", [](TPlaybackController& P) { P.NextChapter(); }, true, 4, 2},
      {"next after the last", [](TPlaybackController& P) { P.NextChapter(); }, false, 4, 2},
      {"previous, 4 s just begun", [](TPlaybackController& P) { P.PreviousChapter(); }, true, 2, 1},
      {"previous", [](TPlaybackController& P) { P.PreviousChapter(); }, true, 0, 0},
      {"previous at the first", [](TPlaybackController& P) { P.PreviousChapter(); }, true, 0, 0},
      {"the third", [](TPlaybackController& P) { P.GoToChapter(2); }, true, 4, 2},
      {"a fourth that is not there", [](TPlaybackController& P) { P.GoToChapter(3); }, false, 4, 2},
      {"the second", [](TPlaybackController& P) { P.GoToChapter(1); }, true, 2, 1},
      {"the first", [](TPlaybackController& P) { P.GoToChapter(0); }, true, 0, 0},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    const double before = t.Shown;
    t.Shown = -1;
    s.Go(p);
    if (s.Seeks) {
      EXPECT_TRUE(t.ShowsFrom(s.Start)) << "shows " << t.Shown;
    } else {
      QTest::qWait(300);
      EXPECT_EQ(t.Shown, -1) << "no picture anew";
      t.Shown = before;
    }
    EXPECT_TRUE(t.StaysPaused());
    // The position follows the sound's clock, which may trail the picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(p.Position() - s.Start) < 0.15; }, 2000))
        << "position " << p.Position();
    EXPECT_EQ(p.Chapter(), s.Chapter);
  }
}

// "l" as the controller's MarkLoop, paused at each point: A, then B, then
// clear; a second mark on A's own picture is not taken, a B before A swaps
// the two; each change is told by LoopChanged. Played, it comes back to A's
// picture from B; another medium clears it.
TEST(PlaybackController, TheABLoopIsMarkedSwappedClearedAndGoesWithTheMedium) {
  TNavigated t;
  ASSERT_TRUE(t.Open(ChapteredVideo()));
  TPlaybackController& p = *t.Playback;
  QSignalSpy changed(&p, &TPlaybackController::LoopChanged);
  constexpr int None = -1;
  struct TStep {
    double At;   // where the mark is set (NaN: where the last one was)
    int A, B;    // the step whose position each point is, or None
    int Changes; // LoopChanged so far
  } steps[] = {
      {1.0, 0, None, 1},     // A
      {NAN, 0, None, 1},     // on A's picture again: not taken
      {3.0, 0, 2, 2},        // B
      {2.0, None, None, 3},  // cleared
      {3.0, 4, None, 4},     // A again
      {1.6, 5, 4, 5},        // a B before A: the two swapped
  };
  std::vector<double> marked;
  auto is = [&](std::optional<double> Point, int Step) {
    return Step == None ? !Point.has_value() : Point == marked[static_cast<size_t>(Step)];
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << marked.size() << " at " << s.At);
    if (!std::isnan(s.At)) {
      ASSERT_TRUE(t.PausedAt(s.At)) << "shows " << t.Shown;
      // The position follows the sound's clock, which may trail the picture.
      ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(p.Position() - s.At) < 0.15; }, 2000)) << p.Position();
    }
    marked.push_back(p.Position());
    p.MarkLoop();
    EXPECT_TRUE(is(p.Loop().A(), s.A)) << p.Loop().A().value_or(None);
    EXPECT_TRUE(is(p.Loop().B(), s.B)) << p.Loop().B().value_or(None);
    EXPECT_EQ(changed.count(), s.Changes);
  }
  ASSERT_TRUE(p.Loop().Looping());

  // Played from A: B is reached and A's picture comes again.
  const double a = *p.Loop().A(), b = *p.Loop().B();
  ASSERT_LT(a, b);
  double latest = 0;
  p.TogglePause();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        latest = std::max(latest, t.Shown);
        return latest > b - 0.1 && t.Shown < a + 0.04;
      },
      6000))
      << "latest " << latest << " shows " << t.Shown;
  EXPECT_LE(latest, b + 0.25) << "played on past B";

  ASSERT_TRUE(t.Open(Clip("controller_nav_next.mp4", 1).toStdString()));
  EXPECT_FALSE(p.Loop().A());
  EXPECT_FALSE(p.Loop().B());
  EXPECT_EQ(changed.count(), 6) << "the new medium cleared it";
}

// The back-step: from a picture that plays, paused on the picture before,
// each step the picture before again; at the first picture it stays.
TEST(PlaybackController, StepBackwardPausesOnThePictureBefore) {
  TNavigated t;
  ASSERT_TRUE(t.Open(ChapteredVideo()));
  TPlaybackController& p = *t.Playback;
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Shown > 0.5; }, 5000));
  ASSERT_FALSE(p.Paused());
  double at = -1;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    at = t.Shown; // the picture on screen; the one before is 40 ms earlier
    p.StepBackward();
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(t.Shown - (at - 0.04)) < 0.001; }, 5000))
        << "from " << at << " shows " << t.Shown;
    EXPECT_TRUE(t.StaysPaused());
    EXPECT_TRUE(p.Paused());
  }
  ASSERT_TRUE(t.PausedAt(0));
  at = t.Shown;
  p.StepBackward();
  QTest::qWait(300);
  EXPECT_DOUBLE_EQ(t.Shown, at) << "nothing before the first picture";
  EXPECT_TRUE(p.Paused());
}
