// Storms of control calls during playback: seeks, pause/play/step bursts,
// speed filters flipped back and forth and audio stream switches. After
// each storm the player must still do what the last call asked.
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using TClockMs = std::chrono::steady_clock;


// Four seconds at 25 pictures per second with a key frame every 5: a seek
// lands within 0.2 s of its target. The sound is stereo at 44100 Hz, the
// dummy device's format: filtered, it goes out without resampling, straight
// from the frames in the sample queue.
std::string StormFixture() {
  return MakeFixture("storm_stereo.mp4",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
                     "-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -ac 2 -ar 44100 -shortest");
}

std::string StormTwoAudioFixture() {
  return MakeFixture("storm_two_audio.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                     "-f lavfi -i sine=frequency=880:duration=3 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p -c:a aac");
}

void OpenOrFail(TAVPlayer& p, const std::string& movie) {
  try {
    p.OpenMovie(QString::fromStdString(movie), false, true);
  } catch (const EAVError& e) {
    FAIL() << movie << ": " << e.what();
  }
}

// Pictures delivered, with the presentation time of the last one.
struct TStormPictures {
  explicit TStormPictures(TAVPlayer& p) {
    p.OnVideoDisplay = [this](TAVPlayer* sender, AVFrame*) {
      ++Count;
      LastPts = sender->CurrentPicturePts();
    };
    p.OnPlaybackFinished = [this](TAVPlayer*) { ++Finished; };
  }
  int Count = 0;
  double LastPts = NAN;
  int Finished = 0;
};

} // namespace

TEST(Storms, FiveHundredSeeksThenOneMoreShowsItsPictureWithinASecond) {
  TAVPlayer p;
  TStormPictures pictures(p);
  OpenOrFail(p, StormFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.Count > 0; }, 3000));
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> target(0.0, 1.5);
  std::uniform_int_distribution<int> pauseMs(0, 3);
  for (int i = 0; i < 500; ++i) {
    p.SetPosition(target(random));
    const int ms = pauseMs(random);
    if (ms > 0)
      Idle(ms);
    else
      QCoreApplication::processEvents();
  }
  // Let the read thread take the request still pending: a request made
  // while one is pending is dropped.
  Idle(100);
  const double last = 3.2;
  p.SetPosition(last);
  const auto t0 = TClockMs::now();
  const bool arrived = ProcessEventsUntil([&] { return std::fabs(pictures.LastPts - last) < 0.25; }, 1000);
  const double ms = std::chrono::duration<double, std::milli>(TClockMs::now() - t0).count();
  EXPECT_TRUE(arrived) << "last picture at " << pictures.LastPts << " s, " << ms << " ms after the seek";
  // Playing goes on from there to the end.
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Finished > 0; }, 4000));
  EXPECT_GT(pictures.LastPts, 3.5);
  p.CloseMovie();
}

TEST(Storms, PausePlayAndStepBurstsLeaveTheLastCallInForce) {
  TAVPlayer p;
  TStormPictures pictures(p);
  OpenOrFail(p, StormFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.Count > 0; }, 3000));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> op(0, 2);
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = 0; i < 30; ++i) {
      switch (op(random)) {
      case 0:
        p.Pause();
        break;
      case 1:
        p.Play();
        break;
      default:
        p.StepForward();
        break;
      }
      if (i % 7 == 0)
        QCoreApplication::processEvents();
    }
    Idle(20);
  }
  // Paused: once a step in flight has shown its picture, nothing moves.
  p.Pause();
  EXPECT_TRUE(p.Paused());
  Idle(200);
  const int paused = pictures.Count;
  const double pausedAt = p.Position();
  Idle(300);
  EXPECT_EQ(pictures.Count, paused);
  EXPECT_NEAR(p.Position(), pausedAt, 0.02);
  // One step: one more picture, and paused again.
  p.StepForward();
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Count > paused; }, 1000));
  Idle(200);
  EXPECT_TRUE(p.Paused());
  EXPECT_LE(pictures.Count, paused + 2);
  // Playing: pictures come and the position advances to the end.
  p.Play();
  EXPECT_FALSE(p.Paused());
  const int playing = pictures.Count;
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Count > playing + 5; }, 2000));
  EXPECT_GT(p.Position(), pausedAt);
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Finished > 0; }, 6000));
  p.CloseMovie();
}

TEST(Storms, SpeedFiltersFlippedWhilePlaying) {
  struct Speed {
    const char* video;
    const char* audio;
  } speeds[] = {{"", ""}, {"setpts=2.0*PTS", "atempo=0.5"}, {"setpts=0.5*PTS", "atempo=2.0"}};
  TAVPlayer p;
  TStormPictures pictures(p);
  std::atomic<int> audioBuffers{0}; // raised on the audio device's thread
  p.OnAudioBuffer = [&](TAVPlayer*, uint8_t*, int) { ++audioBuffers; };
  OpenOrFail(p, StormFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.Count > 0; }, 3000));
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(0, 2);
  std::uniform_int_distribution<int> pauseMs(0, 30);
  for (int i = 0; i < 60; ++i) {
    const Speed& s = speeds[pick(random)];
    p.SetVideoFilters(s.video);
    p.SetAudioFilters(s.audio);
    Idle(pauseMs(random));
  }
  // Back to double speed: pictures and sound keep coming, and the rest of
  // the medium plays faster than its own time.
  p.SetVideoFilters("setpts=0.5*PTS");
  p.SetAudioFilters("atempo=2.0");
  EXPECT_EQ(p.VideoFilters(), "setpts=0.5*PTS");
  EXPECT_EQ(p.AudioFilters(), "atempo=2.0");
  // Each change of the audio filters drops the sound already queued, so the
  // flips may well have played the medium to its end: only an end signalled
  // after the seek counts.
  p.SetPosition(0);
  Idle(100);
  const int seen = pictures.Count;
  const int buffers = audioBuffers.load();
  const int finished = pictures.Finished;
  const auto t0 = TClockMs::now();
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Finished > finished; }, 6000));
  const double seconds = std::chrono::duration<double>(TClockMs::now() - t0).count();
  EXPECT_GT(pictures.Count, seen + 10);
  EXPECT_GT(audioBuffers, buffers);
  EXPECT_LT(seconds, 3.5) << "four seconds of medium at double speed";
  p.CloseMovie();
}

TEST(Storms, AudioStreamSwitchesWhilePlaying) {
  TAVPlayer p;
  TStormPictures pictures(p);
  std::atomic<int> audioBytes{0};
  p.OnAudioBuffer = [&](TAVPlayer*, uint8_t*, int size) { audioBytes += size; };
  OpenOrFail(p, StormTwoAudioFixture());
  ASSERT_EQ(p.AudioStreamCount(), 2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.Count > 0; }, 3000));
  std::mt19937 random(3);
  std::uniform_int_distribution<int> pauseMs(0, 40);
  for (int i = 0; i < 40; ++i) {
    p.SetAudioStreamIndex(1 - p.AudioStreamIndex());
    Idle(pauseMs(random));
  }
  p.SetAudioStreamIndex(1);
  EXPECT_EQ(p.AudioStreamIndex(), 1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.AudioStreamNumber() == 2; }, 1000));
  // The switched-to stream plays: its sound reaches the device and the
  // pictures go on.
  Idle(100);
  const int bytes = audioBytes.load();
  const int seen = pictures.Count;
  EXPECT_TRUE(ProcessEventsUntil([&] { return audioBytes.load() > bytes + 4096; }, 2000));
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Count > seen + 3; }, 2000));
  ASSERT_NE(p.AudioCodecCtx(), nullptr);
  p.SetPosition(0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.Finished > 0; }, 6000));
  p.CloseMovie();
}
