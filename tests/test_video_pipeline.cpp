// The video pipeline on real media: pictures through the filter graph,
// their timing against the clocks, pause, step and seek, and the delivery
// to the views on the main thread.
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "engine/clock.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"
#include "tests/player_internals.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

struct TPicture {
  double pts;
  int serial;
  int width, height;
  std::vector<uint8_t> firstRow;
};

// Records every delivered picture.
struct TPictureLog {
  explicit TPictureLog(TAVPlayer& p, bool keepPixels = false) {
    p.OnVideoDisplay = [this, &p, keepPixels](TAVPlayer*, AVFrame* f) {
      TPicture pic{p.CurrentPicturePts(), p.CurrentPictureSerial(), f->width, f->height, {}};
      if (keepPixels)
        for (int y = 0; y < f->height; ++y)
          pic.firstRow.insert(pic.firstRow.end(), f->data[0] + y * f->linesize[0],
                              f->data[0] + y * f->linesize[0] + f->width * 4);
      Pictures.push_back(std::move(pic));
      if (OnPicture)
        OnPicture();
    };
  }
  std::vector<TPicture> Pictures;
  std::function<void()> OnPicture;
};

class TSizeView : public IAVView {
public:
  void DrawFrame(AVFrame* f) override { Drawn.emplace_back(f->width, f->height); }
  void SetVideoSize(int w, int h) override { Sizes.emplace_back(w, h); }
  void ClearView(uint32_t c) override { Cleared.push_back(c); }
  std::vector<std::pair<int, int>> Drawn, Sizes;
  std::vector<uint32_t> Cleared;
};

std::string Pattern25() {
  return MakeFixture("pattern25.mkv", "-f lavfi -i testsrc=size=96x64:rate=25:duration=4 -c:v libx264 -preset ultrafast "
                                      "-pix_fmt yuv420p -g 25");
}

void Wait(int ms) { ProcessEventsUntil([] { return false; }, ms); }

} // namespace

TEST(VideoTiming, TargetDelayFollowsTheMaster) {
  TAVPlayer p;
  struct Case {
    double video, master, delay, expected;
  } cases[] = {
    {10.05, 10.0, 0.04, 0.08}, // ahead by 0.05, short frame: doubled
    {10.05, 10.0, 0.2, 0.2},   // ahead by 0.05 under the 0.1 threshold: kept
    {10.15, 10.0, 0.2, 0.35},  // ahead by 0.15 with a long frame: added
    {9.5, 10.0, 0.04, 0.0},    // behind by 0.5: shown at once
    {25.0, 10.0, 0.04, 0.04},  // 10 s or more apart: unchanged
    {10.0, 10.0, 0.04, 0.04},  // in step
  };
  for (const Case& c : cases) {
    TAVPlayerInspector::SetClocks(p, c.video, c.master);
    EXPECT_NEAR(TAVPlayerInspector::TargetDelay(p, c.delay), c.expected, 0.005)
        << c.video << " vs " << c.master << " delay " << c.delay;
  }
}

TEST(VideoPipeline, DeliveredPicturesMatchTheDecoderOfTheFfmpegTool) {
  // Lossless RGB source, so that the pictures the player delivers can be
  // compared byte for byte with the tool's own decoding.
  const std::string movie =
      MakeFixture("rgb_pattern.mkv", "-f lavfi -i testsrc=size=80x48:rate=10:duration=1 -c:v ffv1 -pix_fmt bgr0");
  const std::string raw = FixtureDir() + "/rgb_pattern_first.rgba";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + movie + "' -frames:v 1 -f rawvideo -pix_fmt rgba '" +
                         raw + "'").c_str()),
            0);
  QFile f(QString::fromStdString(raw));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray expected = f.readAll();

  TAVPlayer p;
  TPictureLog log(p, true);
  p.OpenMovie(QString::fromStdString(movie), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !log.Pictures.empty(); }, 5000));
  const TPicture& first = log.Pictures.front();
  ASSERT_EQ(first.width, 80);
  ASSERT_EQ(first.height, 48);
  ASSERT_EQ(first.firstRow.size(), static_cast<size_t>(expected.size()));
  int differing = 0;
  for (size_t i = 0; i < first.firstRow.size(); ++i)
    if (i % 4 != 3 && first.firstRow[i] != static_cast<uint8_t>(expected[static_cast<int>(i)]))
      ++differing;
  EXPECT_EQ(differing, 0);
  p.CloseMovie();
}

TEST(VideoPipeline, PictureSizesRotationAndAlignment) {
  struct Case {
    std::string movie;
    int width, height; // delivered
    int viewWidth;     // announced to views
  } cases[] = {
    {MakeFixture("wide1366.mp4", "-f lavfi -i testsrc=size=1366x8:rate=25:duration=0.4 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p"),
     1366, 8, 1360},
    // The stream copy turns the rotate tag into a display matrix.
    {MakeFixture("rotated90.mp4", "-i '" +
                                      MakeFixture("unrotated.mp4", "-f lavfi -i testsrc=size=64x32:rate=25:duration=0.4 "
                                                                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p") +
                                      "' -c copy -metadata:s:v:0 rotate=90"),
     32, 64, 32},
  };
  for (const Case& c : cases) {
    TAVPlayer p;
    TSizeView view;
    p.RegisterView(&view);
    TPictureLog log(p);
    p.OpenMovie(QString::fromStdString(c.movie), false, true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !log.Pictures.empty(); }, 5000)) << c.movie;
    EXPECT_EQ(log.Pictures.front().width, c.width) << c.movie;
    EXPECT_EQ(log.Pictures.front().height, c.height) << c.movie;
    EXPECT_EQ(p.VideoWidth(), c.width);
    // The graph build announced the aligned size and cleared to black.
    ASSERT_FALSE(view.Sizes.empty());
    EXPECT_EQ(view.Sizes.back(), std::make_pair(c.viewWidth, c.height));
    ASSERT_FALSE(view.Cleared.empty());
    EXPECT_EQ(view.Cleared.back(), 0xFF000000u);
    EXPECT_FALSE(view.Drawn.empty());
    p.CloseMovie();
  }
}

// A video decoder gets one thread per processor the player may run on
// (the library's "auto" would make one more, and one more picture in
// flight), unless the options name a count. Run on two processors where
// there are two.
TEST(VideoPipeline, VideoDecodersRunOneThreadPerProcessorUnlessTold) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  struct TRestore {
    cpu_set_t Set;
    ~TRestore() { ::sched_setaffinity(0, sizeof(Set), &Set); }
  } restore{all};
  cpu_set_t two;
  CPU_ZERO(&two);
  int processors = 0;
  for (int c = 0; c < CPU_SETSIZE && processors < 2; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++processors;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof(two), &two), 0); // the player's threads inherit it
  const struct {
    QStringList options;
    int threads;
  } cases[] = {{{}, processors}, {{"threads=1"}, 1}, {{"threads=3"}, 3}};
  for (const auto& c : cases) {
    TAVPlayer p;
    p.SetOptions(c.options);
    TPictureLog log(p);
    p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !log.Pictures.empty(); }, 5000)) << c.options.join(' ').toStdString();
    EXPECT_EQ(TAVPlayerInspector::VideoDecoderThreads(p), c.threads) << c.options.join(' ').toStdString();
    p.CloseMovie();
  }
}

TEST(VideoPipeline, PlaysInRealTimeAndCountsTheDisplayRate) {
  TAVPlayer p;
  TPictureLog log(p);
  double fpsAtSecond = -1;
  log.OnPicture = [&] {
    if (log.Pictures.size() == 2)
      fpsAtSecond = p.FPS(); // counted after the first delivery
  };
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  const auto t0 = std::chrono::steady_clock::now();
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }, 10000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(seconds, 3.0) << "4 s of video is not played much faster than real time";
  EXPECT_EQ(fpsAtSecond, 1.0);
  // Nearly every picture is shown, in presentation order.
  EXPECT_GE(log.Pictures.size(), 85u);
  for (size_t i = 1; i < log.Pictures.size(); ++i)
    EXPECT_GE(log.Pictures[i].pts, log.Pictures[i - 1].pts);
  p.CloseMovie();
}

// A host that takes 80 ms over each picture of a 25 fps medium: the
// pictures that came too late are dropped, and each is counted, so that
// shown and dropped make up the medium's 100 pictures.
TEST(VideoPipeline, PicturesTooLateToShowAreCountedAsDropped) {
  TAVPlayer p;
  TPictureLog log(p);
  log.OnPicture = [] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); };
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }, 15000));
  const int64_t dropped = p.DroppedPictures();
  EXPECT_GT(dropped, 20);
  EXPECT_NEAR(static_cast<double>(log.Pictures.size() + dropped), 100, 3) << log.Pictures.size() << " shown";
  // A new open counts afresh.
  log.OnPicture = nullptr;
  finished = false;
  p.OpenMovie(QString::fromStdString(Pattern25()), true, true);
  EXPECT_EQ(p.DroppedPictures(), 0);
  p.CloseMovie();
}

TEST(VideoPipeline, NoPictureOfTheOldSerialAfterASeek) {
  TAVPlayer p;
  TPictureLog log(p);
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.size() >= 5; }, 5000));
  const int oldSerial = log.Pictures.back().serial;
  p.SetPosition(3.0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.back().serial != oldSerial; }, 3000));
  size_t firstNew = 0;
  while (log.Pictures[firstNew].serial == oldSerial)
    ++firstNew;
  Wait(300);
  for (size_t i = firstNew; i < log.Pictures.size(); ++i)
    EXPECT_NE(log.Pictures[i].serial, oldSerial) << i;
  EXPECT_NEAR(log.Pictures[firstNew].pts, 3.0, 0.5);
  p.CloseMovie();
}

// Six seconds with key frames at 0, 2 and 4 s only, and a sound track.
std::string SparseKeyFrames() {
  return MakeFixture("sparse_keys.mp4",
                     "-f lavfi -i testsrc=size=96x64:rate=25:duration=6 -f lavfi -i sine=duration=6 -c:v libx264 "
                     "-preset ultrafast -pix_fmt yuv420p -x264-params keyint=50:min-keyint=50:scenecut=0 -c:a aac "
                     "-shortest");
}

TEST(VideoPipeline, SeekModesLandOnAKeyFrameOrExactlyOnTheTarget) {
  struct Case {
    TAVSeekMode mode;
    double target, low, high; // where the first picture after the seek may be
  } cases[] = {
      {smKeyFrame, 2.9, 2.0, 4.0},   // a key frame (which one depends on the demuxer)
      {smAnyFrame, 2.9, 2.9, 2.95},  // the target itself, not the next key frame
      {smAnyFrame, 4.52, 4.52, 4.57},
      {smAnyFrame, 1.0, 1.0, 1.05},  // backwards, after the first seek
  };
  TAVPlayer p;
  TPictureLog log(p);
  p.OpenMovie(QString::fromStdString(SparseKeyFrames()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.size() >= 3; }, 5000));
  for (const Case& c : cases) {
    p.SetSeekMode(c.mode);
    const int oldSerial = log.Pictures.back().serial;
    p.SetPosition(c.target);
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.back().serial != oldSerial; }, 3000)) << c.target;
    size_t first = 0;
    while (log.Pictures[first].serial == oldSerial)
      ++first;
    EXPECT_GE(log.Pictures[first].pts, c.low - 0.001) << c.target;
    EXPECT_LE(log.Pictures[first].pts, c.high + 0.001) << c.target;
    if (c.mode == smKeyFrame) {
      EXPECT_NEAR(std::remainder(log.Pictures[first].pts, 2.0), 0.0, 0.001) << c.target;
    }
    // The sound follows: the clocks agree again shortly after (within two
    // seconds on a loaded machine; a few hundred milliseconds when quiet).
    EXPECT_TRUE(ProcessEventsUntil([&] { return std::fabs(p.Position() - log.Pictures.back().pts) <= 0.1; }, 2000))
        << c.target << ": position " << p.Position() << ", picture " << log.Pictures.back().pts;
    log.Pictures.erase(log.Pictures.begin(), log.Pictures.begin() + static_cast<ptrdiff_t>(first));
  }
  p.CloseMovie();
}

TEST(VideoPipeline, PauseResumeAndStep) {
  TAVPlayer p;
  TPictureLog log(p);
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.size() >= 5; }, 5000));
  p.Pause();
  Wait(100);
  const double pausedAt = log.Pictures.back().pts;
  const size_t countPaused = log.Pictures.size();
  Wait(600);
  EXPECT_EQ(log.Pictures.size(), countPaused) << "nothing is shown while paused";

  // A step shows exactly one new picture and pauses again.
  p.StepForward();
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.size() > countPaused; }, 2000));
  Wait(300);
  EXPECT_TRUE(p.Paused());
  EXPECT_EQ(log.Pictures.size(), countPaused + 1);
  EXPECT_NEAR(log.Pictures.back().pts, pausedAt + 0.04, 0.001);

  // Resuming does not make the next pictures late. A clock left behind by
  // the second of pause above would drop every picture of that second; a
  // machine busy with other tests (two cores, sanitizers) may drop one here
  // and there, which is the frame dropping doing its job.
  const size_t countResumed = log.Pictures.size();
  p.Play();
  Wait(500);
  ASSERT_GT(log.Pictures.size(), countResumed + 5);
  int dropped = 0;
  for (size_t i = countResumed; i < log.Pictures.size(); ++i) {
    const double gap = log.Pictures[i].pts - log.Pictures[i - 1].pts;
    const double frames = gap / 0.04;
    EXPECT_NEAR(frames, std::round(frames), 0.025) << i << ": pictures keep the medium's times";
    EXPECT_GE(gap, 0.039) << i << ": in order";
    dropped += static_cast<int>(std::lround(frames)) - 1;
  }
  EXPECT_LE(dropped, 3) << "pictures dropped after resuming";
  p.CloseMovie();
}

TEST(VideoPipeline, FilterChangesRebuildTheGraphAndBadFiltersStopVideo) {
  TAVPlayer p;
  TSizeView view;
  p.RegisterView(&view);
  TPictureLog log(p);
  p.SetVideoFilters("scale=48:32");
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !log.Pictures.empty(); }, 5000));
  EXPECT_EQ(log.Pictures.back().width, 48);
  p.SetVideoFilters("");
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.back().width == 96; }, 3000));
  EXPECT_FALSE(p.FilterChanged());
  p.CloseMovie();

  TAVPlayer bad;
  TPictureLog badLog(bad);
  QStringList logLines;
  bad.SetVideoFilters("no_such_filter=1");
  bad.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  Wait(500);
  EXPECT_TRUE(badLog.Pictures.empty());
  EXPECT_TRUE(bad.Playing()) << "the other threads go on";
  bad.CloseMovie();
}

TEST(VideoPipeline, YuvModeDeliversPlanarPictures) {
  TAVPlayer p;
  p.SetRGBMode(false);
  int format = -2;
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame* f) { format = f->format; };
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return format != -2; }, 5000));
  EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
  p.CloseMovie();
}

TEST(VideoPipeline, CloseFromInsideADeliveryReturnsPromptly) {
  TAVPlayer p;
  int pictures = 0;
  std::chrono::steady_clock::duration closeTook{};
  p.OnVideoDisplay = [&](TAVPlayer* sender, AVFrame*) {
    if (++pictures == 3) {
      const auto t0 = std::chrono::steady_clock::now();
      sender->CloseMovie();
      closeTook = std::chrono::steady_clock::now() - t0;
    }
  };
  p.OpenMovie(QString::fromStdString(Pattern25()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures >= 3; }, 5000));
  EXPECT_LT(closeTook, std::chrono::seconds(1));
  Wait(200);
  EXPECT_EQ(pictures, 3) << "no picture after the close";
  EXPECT_FALSE(p.Playing());
}

TEST(VideoPipeline, CoverImageIsShownForAudioOnlyMedia) {
  const std::string mp3 = MakeFixture("cover_less.mp3", "-f lavfi -i sine=duration=2 -c:a libmp3lame");
  TAVPlayer p;
  TSizeView view;
  p.RegisterView(&view);
  int deliveries = 0;
  int format = 0;
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame* f) {
    ++deliveries;
    format = f->format;
  };
  // Without a cover nothing is delivered.
  p.OpenMovie(QString::fromStdString(mp3), false, true);
  Wait(400);
  EXPECT_EQ(deliveries, 0);
  p.CloseMovie();

  QImage cover(30, 20, QImage::Format_RGB32);
  cover.fill(Qt::blue);
  p.SetCoverImage(cover);
  p.OpenMovie(QString::fromStdString(mp3), false, true);
  EXPECT_EQ(view.Sizes.back(), std::make_pair(30, 20));
  Wait(700);
  EXPECT_GE(deliveries, 3) << "about every 120 ms";
  EXPECT_EQ(format, -1);
  EXPECT_EQ(view.Drawn.back(), std::make_pair(30, 20));
  p.CloseMovie();
}

TEST(VideoPipeline, SeekWhilePausedShowsTheNewPictureAndStaysPaused) {
  TAVPlayer p;
  TPictureLog log(p);
  p.OpenMovie(QString::fromStdString(Pattern25()), true, true); // opened paused
  ASSERT_TRUE(ProcessEventsUntil([&] { return !log.Pictures.empty(); }, 3000)) << "the first picture is shown";
  Wait(300);
  EXPECT_TRUE(p.Paused());
  const size_t before = log.Pictures.size();
  p.SetPosition(2.0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.Pictures.size() > before; }, 3000));
  Wait(400);
  EXPECT_TRUE(p.Paused());
  EXPECT_NEAR(log.Pictures.back().pts, 2.0, 0.5);
  // Pictures of the old position still queued are never shown.
  const size_t stepped = log.Pictures.size();
  std::string shown;
  for (const TPicture& pic : log.Pictures)
    shown += " " + std::to_string(pic.pts) + "/" + std::to_string(pic.serial);
  for (size_t i = before; i < stepped; ++i)
    EXPECT_NE(log.Pictures[i].serial, log.Pictures[before - 1].serial) << "pts/serial:" << shown;
  EXPECT_LE(stepped, before + 2) << "one step, not playback; pts/serial:" << shown;
  Wait(400);
  EXPECT_EQ(log.Pictures.size(), stepped) << "paused again after the step";
  p.CloseMovie();
}

// One stream of a medium ends before the other. Once the sound has been
// played the audio clock stands at its last sample: the pictures after it
// keep their pace (under 10 pictures a second they used to wait longer at
// every picture, which looked like a stall) and the position follows them.
// The end is reported once, when the longer stream ends, and a loop starts
// again from the beginning.
TEST(VideoPipeline, PicturesKeepTheirPaceWhenTheSoundEndsFirst) {
  struct Case {
    const char* name;
    int fps;
    double video, audio; // seconds
    bool loop;
  } cases[] = {
      {"sound_ends_first_25.mp4", 25, 3, 1, false},
      {"sound_ends_first_5.mp4", 5, 3, 1, true},
      {"pictures_end_first.mp4", 25, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char args[400];
    std::snprintf(args, sizeof(args),
                  "-f lavfi -i testsrc=size=64x48:rate=%d:duration=%g -f lavfi -i sine=frequency=440:duration=%g "
                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
                  c.fps, c.video, c.audio);
    const std::string movie = MakeFixture(c.name, args);
    struct TShown {
      double wall, pts, position;
      int serial;
    };
    std::vector<TShown> shown;
    std::vector<double> finishedAt, positionAtEnd;
    TAVPlayer p;
    p.SetLoop(c.loop);
    p.OnVideoDisplay = [&](TAVPlayer* s, AVFrame*) {
      shown.push_back({ClockNow(), s->CurrentPicturePts(), s->Position(), s->CurrentPictureSerial()});
    };
    p.OnPlaybackFinished = [&](TAVPlayer* s) {
      finishedAt.push_back(ClockNow());
      positionAtEnd.push_back(s->Position());
    };
    const double start = ClockNow();
    p.OpenMovie(QString::fromStdString(movie), false, true);
    const double length = std::max(c.video, c.audio);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !finishedAt.empty(); }, 10000))
        << shown.size() << " pictures, the last at " << (shown.empty() ? -1 : shown.back().pts);
    if (c.loop) {
      EXPECT_TRUE(ProcessEventsUntil(
          [&] { return shown.back().serial != shown.front().serial && shown.back().pts < 0.5; }, 3000))
          << "no picture from the beginning after the end";
    } else {
      ProcessEventsUntil([] { return false; }, 700); // a second end would come now
    }
    p.CloseMovie();

    EXPECT_EQ(finishedAt.size(), 1u);
    EXPECT_GT(finishedAt[0] - start, length - 0.5);
    EXPECT_LT(finishedAt[0] - start, length + 1.0);
    EXPECT_GT(positionAtEnd[0], length - 0.5);
    // The first pass: every picture (a few may be dropped on a busy machine),
    // at a steady distance from the wall clock after the sound's end.
    const int firstSerial = shown.front().serial;
    int count = 0;
    double lo = 1e9, hi = -1e9, positionOff = 0;
    for (const TShown& s : shown) {
      if (s.serial != firstSerial)
        continue;
      ++count;
      if (s.pts < c.audio + 0.2)
        continue;
      lo = std::min(lo, s.wall - s.pts);
      hi = std::max(hi, s.wall - s.pts);
      positionOff = std::max(positionOff, std::fabs(s.position - s.pts));
    }
    EXPECT_LT(positionOff, 0.15) << "the position strays from the pictures shown";
    EXPECT_GE(count, static_cast<int>(c.fps * c.video * 0.8));
    if (c.audio < c.video) {
      EXPECT_LT(hi - lo, 0.25) << "the pictures after the sound's end drift from the wall clock";
    }
  }
}
