// Interleavings of the player's threads that once went wrong: the audio
// device's thread running a player's effect before its output format was
// set, pause and step changed from three threads at once, the picture size
// and format read while the video thread rebuilds its graph or a switch
// frees the decoder, the exit while a player still plays, and a worker that
// ended on a failure without a word. Where a test hook can hold a thread at
// the point that matters, the test does; otherwise it storms.
#include "widgets/av_view.h"
#include "engine/av_player.h"
#include "engine/test_hooks.h"
#include "medialib/av_error.h"
#include "tests/test_paths.h"
#include "tests/fixtures.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {


void OpenOrFail(TAVPlayer& p, const std::string& movie) {
  try {
    p.OpenMovie(QString::fromStdString(movie), false, true);
  } catch (const EAVError& e) {
    FAIL() << movie << ": " << e.what();
  }
}

// Sets a test hook for the scope.
class THookScope {
public:
  THookScope(std::atomic<void (*)()>& Hook, void (*Fn)()) : FHook(Hook) { FHook.store(Fn); }
  ~THookScope() { FHook.store(nullptr); }

private:
  std::atomic<void (*)()>& FHook;
};

std::string SineFixture() {
  return MakeFixture("races_sine.mka", "-f lavfi -i sine=frequency=440:duration=3 -c:a flac -ar 22050 -ac 1");
}

// Stereo at 44100 Hz with pictures at 25 per second: both sides of a step
// (a picture, and audio taken by the device) are in play.
std::string AudioVideoFixture() {
  return MakeFixture("races_av.mp4",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
                     "-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -ac 2 -ar 44100 -shortest");
}

// Two video streams of different sizes.
std::string TwoSizesFixture() {
  return MakeFixture("races_two_sizes.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i testsrc=size=96x64:rate=25:duration=4 "
                     "-map 0 -map 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

std::atomic<TAVPlayer*> GHeldPlayer{nullptr};
std::atomic<int64_t> GCallbackTimeDuringHold{0};

// Holds the opening thread for 300 ms right after the effect's
// registration, and notes whether the device's thread ran it meanwhile.
void HoldAfterEffectRegistered() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (TAVPlayer* p = GHeldPlayer.load())
    GCallbackTimeDuringHold.store(p->AudioCallbackTime());
}

std::atomic<TAVPlayer*> GSwitchingPlayer{nullptr};
std::atomic<int> GSwitchesOpened{0};

// The first time: the application asks for stream 0 again while the read
// thread is still serving the switch to stream 1.
void SwitchBackDuringTheSwitch() {
  if (GSwitchesOpened.fetch_add(1) == 0)
    GSwitchingPlayer.load()->SetVideoStreamIndex(0);
}

} // namespace

// A switch asked for while the one before is being served is served next:
// the end of the first switch used to clear the second's request, leaving
// the player on stream 1 while its position said 0.
TEST(Races, AVideoSwitchAskedDuringAnotherIsServedNext) {
  TAVPlayer p;
  std::atomic<int> pictures{0};
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  p.SetLoop(true);
  OpenOrFail(p, TwoSizesFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > 0; }, 3000));
  ASSERT_EQ(p.VideoWidth(), 64);
  GSwitchingPlayer.store(&p);
  GSwitchesOpened.store(0);
  {
    THookScope hook(EngineTestHooks().AfterVideoSwitchOpened, SwitchBackDuringTheSwitch);
    p.SetVideoStreamIndex(1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return GSwitchesOpened.load() >= 2; }, 5000)) << "the second switch was served";
  }
  EXPECT_EQ(p.VideoStreamIndex(), 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.VideoWidth() == 64; }, 5000)) << p.VideoWidth();
  p.CloseMovie();
}

// The device's thread may run a player's effect as soon as it is
// registered; it divided by the output's frame size, which the opening
// thread filled in only afterwards (SIGFPE).
TEST(Races, EffectRunsOnlyOnceTheOutputFormatIsSet) {
  const std::string movie = SineFixture();
  THookScope hook(EngineTestHooks().AfterMixerEffectRegistered, HoldAfterEffectRegistered);
  for (int i = 0; i < 3; ++i) {
    TAVPlayer p;
    GHeldPlayer.store(&p);
    GCallbackTimeDuringHold.store(0);
    OpenOrFail(p, movie);
    GHeldPlayer.store(nullptr);
    EXPECT_NE(GCallbackTimeDuringHold.load(), 0) << "the effect did not run while the opener was held";
    EXPECT_GT(p.AudioOutputRate(), 0);
    p.CloseMovie();
  }
}

// Pause, Play and StepForward on the main thread while steps end on the
// refresh thread and in the audio callback: whatever the interleaving, the
// last call is in force afterwards.
TEST(Races, PlayPressedAsStepsEndLeavesThePlayerPlaying) {
  TAVPlayer p;
  std::atomic<int> pictures{0};
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  OpenOrFail(p, AudioVideoFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > 0; }, 3000));
  std::mt19937 random(19);
  std::uniform_int_distribution<int> delayMs(0, 25);
  for (int i = 0; i < 25; ++i) {
    p.Pause();
    p.StepForward();
    Idle(delayMs(random));
    p.Play();
    ASSERT_FALSE(p.Paused()) << "round " << i;
    // Playing: the pictures go on and the player stays unpaused.
    const int seen = pictures.load();
    ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > seen + 2; }, 2000)) << "round " << i;
    ASSERT_FALSE(p.Paused()) << "round " << i;
    if (p.Position() > 4.5)
      p.SetPosition(0);
  }
  p.CloseMovie();
}

// A single step shows a picture or two and pauses again: the video and the
// audio side ending their parts of one step at the same moment paused and
// resumed it (the player ran on).
TEST(Races, EachStepEndsPaused) {
  TAVPlayer p;
  std::atomic<int> pictures{0};
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  OpenOrFail(p, AudioVideoFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > 0; }, 3000));
  p.Pause();
  Idle(100);
  for (int i = 0; i < 30; ++i) {
    const int before = pictures.load();
    p.StepForward();
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.Paused() && pictures.load() > before; }, 2000))
        << "step " << i << ": paused " << p.Paused() << ", pictures " << pictures.load() - before;
    Idle(60);
    const int after = pictures.load();
    const double at = p.Position();
    Idle(120);
    ASSERT_TRUE(p.Paused()) << "step " << i;
    ASSERT_LE(pictures.load(), after + 1) << "step " << i << " left the player running";
    ASSERT_NEAR(p.Position(), at, 0.05) << "step " << i;
    if (at > 4.5) {
      p.SetPosition(0);
      Idle(150);
    }
  }
  p.CloseMovie();
}

// Another thread reads the picture size while the video thread rebuilds
// its graph (filter changes) and the read thread switches between streams
// of two sizes, and a view draws every picture: each size read is one the
// medium has (or none), never a freed graph's or decoder's.
TEST(Races, SizeAndFormatReadDuringRebuildsAndSwitches) {
  TAVPlayer p;
  TAVView view;
  view.SetPlayer(&p);
  std::atomic<int> pictures{0};
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  p.SetLoop(true);
  OpenOrFail(p, TwoSizesFixture());
  ASSERT_EQ(p.VideoStreamCount(), 2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > 0; }, 3000));

  std::atomic<bool> stop{false};
  std::mutex seenLock;
  std::set<std::pair<int, int>> seen;
  std::thread reader([&] {
    while (!stop.load()) {
      const int w = p.VideoWidth();
      const int h = p.VideoHeight();
      const int f = p.VideoPixelFormat();
      std::lock_guard guard(seenLock);
      seen.insert({w, h});
      seen.insert({-100, f});
    }
  });
  std::mt19937 random(5);
  std::uniform_int_distribution<int> pauseMs(0, 30);
  const char* filters[] = {"", "setpts=0.5*PTS", "setpts=2.0*PTS"};
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0)
      p.SetVideoStreamIndex(1 - p.VideoStreamIndex());
    else
      p.SetVideoFilters(filters[i % 3]);
    Idle(pauseMs(random));
  }
  stop.store(true);
  reader.join();
  const std::set<std::pair<int, int>> allowed = {{0, 0},   {64, 48}, {96, 64}, {0, 48}, {64, 0}, {0, 64},
                                                 {96, 0},  {64, 64}, {96, 48},
                                                 {-100, -1}, {-100, 0} /* yuv420p */};
  for (const auto& s : seen)
    EXPECT_TRUE(allowed.count(s)) << s.first << " x " << s.second;
  // Still playing after it all, and once the pictures already queued from
  // the stream before the last switch are shown, at the size of the stream
  // in use.
  const int shown = pictures.load();
  EXPECT_TRUE(ProcessEventsUntil([&] { return pictures.load() > shown + 3; }, 2000));
  const int expected = p.VideoStreamIndex() == 0 ? 64 : 96;
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.VideoWidth() == expected; }, 5000))
      << p.VideoWidth() << " after switching to a stream " << expected << " wide";
  p.CloseMovie();
}

// A player whose effect is running while the process exits: the exit-time
// close of the device must not wait for a lock the effect waits for.
TEST(Races, ExitWhilePlayingEnds) {
  const TRun run = RunProgram(QString::fromUtf8(QUILLON_EXIT_PROBE), {QString::fromStdString(SineFixture())}, 20000);
  EXPECT_TRUE(run.Finished) << "the exit hung";
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains("exiting")) << run.Out.toStdString();
}

// A worker that ends on a failure says so: an unparsable video filter ends
// the video thread, and the log and LastErrorMessage name the failure.
TEST(Races, WorkerFailureReachesTheLog) {
  TAVPlayer p;
  std::mutex logLock;
  QStringList errors;
  p.OnLog = [&](TAVPlayer*, int level, const QString& line) {
    if (level <= AV_LOG_ERROR) {
      std::lock_guard guard(logLock);
      errors << line;
    }
  };
  std::atomic<int> pictures{0};
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  OpenOrFail(p, AudioVideoFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures.load() > 0; }, 3000));
  p.SetVideoFilters(QStringLiteral("no_such_filter_anywhere"));
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.LastErrorMessage().contains("stopped"); }, 3000))
      << p.LastErrorMessage().toStdString();
  EXPECT_TRUE(p.LastErrorMessage().contains("Parse Graph Failed")) << p.LastErrorMessage().toStdString();
  {
    std::lock_guard guard(logLock);
    EXPECT_TRUE(errors.filter("quillon-video stopped").size() == 1) << errors.join('\n').toStdString();
  }
  p.CloseMovie();
}
