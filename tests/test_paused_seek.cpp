// Position after frame-exact seeks made while paused, on a medium whose key
// frames lie two seconds apart and which has sound: the time reported is the
// time of the picture on screen, at once and for as long as the player stays
// paused, and it goes on from there once played.
#include "engine/av_player.h"
#include "tests/fixtures.h"
#include "tests/player_internals.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Four seconds at 25 pictures a second, a key frame every 2 s, with
// B-frames, and a tone: every target below lies inside a group, so the
// decoders start at its key frame and skip up to the target. The pictures
// are large enough that decoding up to a target takes longer than the
// sound's decoding does.
std::string TwoGroupsWithSound() {
  return MakeFixture("paused_seek_two_groups.mp4",
                     "-f lavfi -i testsrc=size=640x360:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
                     "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p "
                     "-c:a aac -shortest");
}

constexpr double PictureLength = 0.04;

// The picture the player last handed over, by its time and serial.
struct TPausedSeekScreen {
  explicit TPausedSeekScreen(TAVPlayer& P) : Player(P) {
    P.OnVideoDisplay = [this](TAVPlayer* Sender, AVFrame*) {
      Pts = Sender->CurrentPicturePts();
      Serial = Sender->CurrentPictureSerial();
    };
  }
  // Until a picture of a newer serial than Before is shown and the player
  // has paused again.
  bool NewPicturePaused(int Before) {
    return ProcessEventsUntil([&] { return Serial != Before && Player.Paused(); }, 8000);
  }
  // Position() less the time of the picture shown, at its least and its
  // most, polled for Ms milliseconds with the event loop running.
  struct TOffsets {
    double Least = INFINITY, Most = -INFINITY;
    double EarliestPosition = INFINITY;
  };
  TOffsets OffsetsFor(int Ms) {
    TOffsets o;
    QElapsedTimer timer;
    timer.start();
    ProcessEventsUntil(
        [&] {
          const double position = Player.Position();
          const double d = position - Pts;
          o.EarliestPosition = std::min(o.EarliestPosition, position);
          o.Least = std::min(o.Least, d);
          o.Most = std::max(o.Most, d);
          return timer.elapsed() >= Ms;
        },
        Ms + 1000);
    return o;
  }
  TAVPlayer& Player;
  double Pts = NAN;
  int Serial = -1;
};

} // namespace

// Each seek is waited on until its picture is shown and the player has
// paused again. A target near the end leaves little sound queued (its
// decoder has ended), so the next seek's sound is decoded at once and its
// first chunk plays on the step that shows the picture: the audio clock,
// which reads the device's latency behind what it was given, then paused
// about 90 ms before the picture on screen and stayed there. Played from
// any target, the target's sound is heard only after that latency, while
// its picture is on screen from the start.
TEST(PausedSeek, PositionIsThePictureOnScreenAfterEachExactSeek) {
  TAVPlayer p;
  p.SetLogLevel(llError);
  TPausedSeekScreen screen(p);
  p.OpenMovie(QString::fromStdString(TwoGroupsWithSound()), true, true);
  ASSERT_TRUE(screen.NewPicturePaused(-1));
  for (double target : {3.92, 1.2, 3.96, 2.6, 3.88, 0.68}) {
    SCOPED_TRACE(target);
    p.SetPositionExact(target);
    ASSERT_TRUE(screen.NewPicturePaused(screen.Serial));
    ASSERT_NEAR(screen.Pts, target, 0.001);
    EXPECT_NEAR(p.Position(), screen.Pts, PictureLength) << "once the picture came";
    const TPausedSeekScreen::TOffsets paused = screen.OffsetsFor(200);
    EXPECT_GE(paused.Least, -PictureLength) << "paused";
    EXPECT_LE(paused.Most, PictureLength) << "paused";
    EXPECT_TRUE(p.Paused());
    // Played on: the time holds at the target until its sound is heard,
    // never going back, and then follows the sound, which the pictures
    // follow within the sync threshold (or lag in a loaded run).
    p.Play();
    const TPausedSeekScreen::TOffsets played = screen.OffsetsFor(200);
    p.Pause();
    EXPECT_GE(played.EarliestPosition, target - 0.001) << "played";
    EXPECT_GE(played.Least, -0.1) << "played";
    EXPECT_LE(played.Most, 0.2) << "played";
  }
  p.CloseMovie();
}

// Sound alone: the step of a seek made while paused ends on its first
// chunk, and the time stays at the target rather than the device's latency
// before it.
TEST(PausedSeek, SoundAloneKeepsTheTargetsTimeWhilePaused) {
  const std::string tone =
      MakeFixture("paused_seek_tone.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a aac");
  TAVPlayer p;
  p.SetLogLevel(llError);
  p.OpenMovie(QString::fromStdString(tone), true, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return p.Paused(); }, 5000));
  for (double target : {2.9, 1.3, 2.95, 0.7}) {
    SCOPED_TRACE(target);
    p.SetPositionExact(target);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !TAVPlayerInspector::SeekReq(p) && p.Paused(); }, 5000));
    double least = INFINITY, most = -INFINITY;
    QElapsedTimer timer;
    timer.start();
    ProcessEventsUntil(
        [&] {
          least = std::min(least, p.Position());
          most = std::max(most, p.Position());
          return timer.elapsed() >= 300;
        },
        1300);
    EXPECT_NEAR(least, target, 0.005);
    EXPECT_NEAR(most, target, 0.005);
    EXPECT_TRUE(p.Paused());
  }
  p.CloseMovie();
}
