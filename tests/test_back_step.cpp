// Stepping back one picture at a time on a medium whose key frames are far
// apart and which has B-frames: each step shows exactly the picture before,
// with the very pixels a fresh seek to it shows, also past the pictures the
// decoder keeps from the seek before; and a seek made while a step back is
// still waiting for its sound shows its own picture and ends paused.
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Six seconds at 25 pictures a second in one group (one key frame), with
// B-frames, and a tone: a step waits for the sound as well as the picture.
std::string OneGroupWithSound() {
  return MakeFixture("backstep_one_group.mp4",
                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
                     "-c:v libx264 -preset veryfast -g 250 -bf 3 -pix_fmt yuv420p -c:a aac -shortest");
}

struct TShownPicture {
  double Pts = NAN;
  int Serial = -1;
  size_t Pixels = 0; // a hash of the RGBA rows
};

// What the player shows, picture by picture.
struct TBackStepScreen {
  explicit TBackStepScreen(TAVPlayer& P) : Player(P) {
    P.OnVideoDisplay = [this](TAVPlayer* Sender, AVFrame* F) {
      std::string rows;
      for (int y = 0; y < F->height; ++y)
        rows.append(reinterpret_cast<const char*>(F->data[0] + y * F->linesize[0]), static_cast<size_t>(F->width) * 4);
      Last = {Sender->CurrentPicturePts(), Sender->CurrentPictureSerial(), std::hash<std::string_view>()(rows)};
    };
  }
  // Until a picture of a newer serial than Before is shown and the player
  // has paused again.
  bool NewPicturePaused(int Before) {
    return ProcessEventsUntil([&] { return Last.Serial != Before && Player.Paused(); }, 8000);
  }
  TAVPlayer& Player;
  TShownPicture Last;
};

} // namespace

TEST(BackStep, PictureByPictureWithThePixelsOfAFreshSeek) {
  TAVPlayer p;
  p.SetLogLevel(llError);
  TBackStepScreen screen(p);
  p.OpenMovie(QString::fromStdString(OneGroupWithSound()), true, true);
  ASSERT_TRUE(screen.NewPicturePaused(-1));
  p.SetPositionExact(4.8);
  ASSERT_TRUE(screen.NewPicturePaused(screen.Last.Serial));
  ASSERT_NEAR(screen.Last.Pts, 4.8, 0.001);

  // Twelve steps: more than the decoder keeps from one seek.
  std::vector<TShownPicture> stepped;
  for (int i = 0; i < 12; ++i) {
    const TShownPicture before = screen.Last;
    p.StepBackward();
    ASSERT_TRUE(screen.NewPicturePaused(before.Serial)) << "step " << i;
    EXPECT_NEAR(screen.Last.Pts, before.Pts - 0.04, 0.001) << "step " << i;
    stepped.push_back(screen.Last);
  }
  for (const TShownPicture& shown : stepped) {
    p.SetPositionExact(shown.Pts);
    ASSERT_TRUE(screen.NewPicturePaused(screen.Last.Serial));
    ASSERT_NEAR(screen.Last.Pts, shown.Pts, 0.001);
    EXPECT_EQ(screen.Last.Pixels, shown.Pixels) << "the picture at " << shown.Pts;
  }
  p.CloseMovie();
}

TEST(BackStep, ASeekWhileAStepBackWaitsForItsSoundShowsItsPicture) {
  TAVPlayer p;
  p.SetLogLevel(llError);
  TBackStepScreen screen(p);
  p.OpenMovie(QString::fromStdString(OneGroupWithSound()), true, true);
  ASSERT_TRUE(screen.NewPicturePaused(-1));
  for (double at : {4.0, 5.2, 3.6, 4.4, 2.8}) {
    SCOPED_TRACE(at);
    p.SetPositionExact(at);
    ASSERT_TRUE(screen.NewPicturePaused(screen.Last.Serial));
    const int before = screen.Last.Serial;
    p.StepBackward();
    // The step's picture may come before its sound: seek at once.
    ASSERT_TRUE(ProcessEventsUntil([&] { return screen.Last.Serial != before; }, 8000));
    const double elsewhere = at - 1.0;
    p.SetPositionExact(elsewhere);
    ASSERT_TRUE(screen.NewPicturePaused(screen.Last.Serial));
    EXPECT_NEAR(screen.Last.Pts, elsewhere, 0.001);
  }
  p.CloseMovie();
}
