// TThumbnailProvider: pictures of the right size and time, the latest
// request first with stale ones dropped, the cache, media that give no
// thumbnails, a medium replaced while requests run, a prompt destruction and
// a UI thread that never stalls.
#include "medialib/av_api.h"
#include "preview/preview_decoder.h"
#include "preview/thumbnail_provider.h"
#include "tests/fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// 640x360 at 25 fps for 10 s, a key frame every second.
std::string WideFixture() {
  return MakeFixture("thumbs_wide.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 "
                                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 "
                                        "-sc_threshold 0");
}

struct TAnswer {
  double Seconds;
  QImage Image;
  bool OnProviderThread;
};

// Collects a provider's answers.
struct TRecorder {
  explicit TRecorder(TThumbnailProvider& Provider) {
    QObject::connect(&Provider, &TThumbnailProvider::thumbnailReady, &Provider,
                     [this, &Provider](double s, const QImage& image) {
                       Answers.push_back({s, image, QThread::currentThread() == Provider.thread()});
                     });
  }
  bool WaitFor(size_t Count, int TimeoutMs = 5000) {
    return ProcessEventsUntil([&] { return Answers.size() >= Count; }, TimeoutMs);
  }
  std::vector<TAnswer> Answers;
};

bool OpenAndWait(TThumbnailProvider& Provider, const std::string& File) {
  bool finished = false;
  Provider.open(QString::fromStdString(File));
  // The open's answer is queued: connected after the call, it is not missed.
  auto c = QObject::connect(&Provider, &TThumbnailProvider::availableChanged, [&](bool) { finished = true; });
  ProcessEventsUntil([&] { return finished; }, 5000);
  QObject::disconnect(c);
  return Provider.available();
}

} // namespace

TEST(Thumbnails, PictureIs160WideWithItsAspectAtTheKeyFrameBefore) {
  struct TCase {
    const char* Name;
    std::string File;
    QSize Size;
  };
  const TCase cases[] = {
      {"16:9", WideFixture(), {160, 90}},
      // Square samples of 64x48, and 2:1 samples that display it at 128x48.
      {"4:3", MakeFixture("thumbs_43.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -c:v libx264 "
                                           "-preset ultrafast -g 25"), {160, 120}},
      {"anamorphic", MakeFixture("thumbs_sar.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 "
                                                   "-vf setsar=2 -c:v libx264 -preset ultrafast -g 25"), {160, 60}},
      // MPEG-4 Visual (mpeg4) decodes at a quarter of 640 (lowres 2).
      {"reduced decode", MakeFixture("thumbs_mpeg4.avi", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 "
                                                         "-c:v mpeg4 -g 25 -q:v 3"), {160, 90}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TThumbnailProvider provider;
    TRecorder recorder(provider);
    ASSERT_TRUE(OpenAndWait(provider, c.File));
    QElapsedTimer timer;
    timer.start();
    provider.request(1.5);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_LT(timer.elapsed(), 1000);
    const TAnswer& a = recorder.Answers[0];
    EXPECT_EQ(a.Seconds, 1.5);
    EXPECT_TRUE(a.OnProviderThread);
    EXPECT_EQ(a.Image.size(), c.Size);
  }

  // MPEG-4 Visual (mpeg4) can decode at a quarter of the size, still 160 wide;
  // H.264 cannot.
  TPreviewDecoderOptions reduced;
  reduced.KeyFramesOnly = true;
  reduced.TargetWidth = 160;
  for (const auto& [file, lowres, width] : {std::tuple{cases[3].File, 2, 160}, std::tuple{cases[0].File, 0, 640}}) {
    TPreviewDecoder decoder;
    ASSERT_TRUE(decoder.Open(file, reduced));
    EXPECT_EQ(decoder.Lowres(), lowres);
    ASSERT_TRUE(decoder.NextFrame());
    EXPECT_EQ(decoder.Frame()->width, width);
  }

  // The picture is the key frame at 1 s.
  TPreviewDecoder reference;
  ASSERT_TRUE(reference.Open(WideFixture()));
  ASSERT_TRUE(reference.SeekTo(1000000, true));
  TThumbnailProvider provider;
  TRecorder recorder(provider);
  ASSERT_TRUE(OpenAndWait(provider, WideFixture()));
  provider.request(1.5);
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_LT(MeanPixelDifference(recorder.Answers[0].Image, reference.ToImage(160, 90)), 4.0);
  ASSERT_TRUE(reference.SeekTo(2000000, true));
  EXPECT_GT(MeanPixelDifference(recorder.Answers[0].Image, reference.ToImage(160, 90)), 4.0);
}

TEST(Thumbnails, LatestRequestIsAnsweredAndStaleOnesDropped) {
  TThumbnailProvider provider;
  TRecorder recorder(provider);
  ASSERT_TRUE(OpenAndWait(provider, WideFixture()));
  // A sweep over the bar faster than the worker decodes.
  for (int i = 0; i < 10; ++i)
    provider.request(0.5 + i * 0.9);
  const double last = 0.5 + 9 * 0.9;
  ASSERT_TRUE(ProcessEventsUntil([&] { return !recorder.Answers.empty() && recorder.Answers.back().Seconds == last; },
                                 5000));
  QThread::msleep(100);
  QCoreApplication::processEvents();
  EXPECT_GE(provider.droppedRequests(), 5);
  EXPECT_EQ(static_cast<int>(recorder.Answers.size()) + provider.droppedRequests(), 10);
  EXPECT_EQ(provider.decodedThumbnails(), static_cast<int>(recorder.Answers.size()));
  for (const TAnswer& a : recorder.Answers)
    EXPECT_FALSE(a.Image.isNull());
}

TEST(Thumbnails, CacheAnswersTheSameBucketAtOnce) {
  TThumbnailProvider provider;
  TRecorder recorder(provider);
  ASSERT_TRUE(OpenAndWait(provider, WideFixture()));
  EXPECT_EQ(provider.bucketSeconds(), 1.0);
  provider.request(3.2);
  ASSERT_TRUE(recorder.WaitFor(1));
  // Same bucket: answered inside the call, without the decoder.
  provider.request(3.7);
  ASSERT_EQ(recorder.Answers.size(), 2u);
  EXPECT_EQ(recorder.Answers[1].Seconds, 3.7);
  EXPECT_EQ(recorder.Answers[1].Image, recorder.Answers[0].Image);
  EXPECT_EQ(provider.cacheHits(), 1);
  EXPECT_EQ(provider.decodedThumbnails(), 1);
  // Another bucket goes to the decoder.
  provider.request(4.2);
  ASSERT_TRUE(recorder.WaitFor(3));
  EXPECT_EQ(provider.decodedThumbnails(), 2);
}

TEST(Thumbnails, MediaWithoutThumbnailsAnswerNull) {
  const std::string tone = MakeFixture("thumbs_tone.m4a", "-f lavfi -i sine=frequency=440:duration=2 -c:a aac");
  const std::string cover = MakeFixture(
      "thumbs_cover.mp3", "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i color=c=red:s=32x32:d=1 "
                          "-map 0:a -map 1:v -frames:v 1 -c:v png -disposition:v attached_pic -c:a libmp3lame");
  const std::string corrupt = FixtureDir() + "/thumbs_corrupt.mp4";
  {
    std::ofstream out(corrupt, std::ios::binary);
    for (int i = 0; i < 4096; ++i)
      out.put(static_cast<char>(i * 31 + (i >> 5)));
  }
  // Live streams: a pipe, which cannot seek (the medium is small enough to
  // fit the pipe's buffer), and a named pipe that nobody writes.
  const std::string liveSource =
      MakeFixture("thumbs_live_src.ts", "-f lavfi -i testsrc=size=32x24:rate=25:duration=1 -c:v libx264 "
                                        "-preset ultrafast -g 25");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    std::ifstream in(liveSource, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_LT(bytes.size(), 60000u);
    ASSERT_EQ(::write(pipeFds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pipeFds[1]);
  }
  // The pipe's read end is handed over: whether the library closes it is
  // its own affair.
  const std::string fifo = FixtureDir() + "/thumbs_fifo.ts";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    const char* Name;
    std::string File;
  } cases[] = {
      {"audio only", tone}, {"cover picture", cover}, {"corrupt", corrupt},
      {"missing", FixtureDir() + "/thumbs_missing.mp4"}, {"live pipe", "pipe:" + std::to_string(pipeFds[0])},
      {"named pipe", fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TThumbnailProvider provider;
    TRecorder recorder(provider);
    std::vector<bool> availability;
    QObject::connect(&provider, &TThumbnailProvider::availableChanged, [&](bool a) { availability.push_back(a); });
    provider.open(QString::fromStdString(c.File));
    // Asked before the open has finished: answered once it has.
    provider.request(0.5);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_TRUE(recorder.Answers[0].Image.isNull());
    EXPECT_FALSE(provider.available());
    EXPECT_EQ(availability, std::vector<bool>{false});
    provider.request(1.0);
    ASSERT_EQ(recorder.Answers.size(), 2u); // at once
    EXPECT_TRUE(recorder.Answers[1].Image.isNull());
  }
}

TEST(Thumbnails, ReplacedOrClosedMediumNeverAnswersForTheOldOne) {
  const std::string narrow =
      MakeFixture("thumbs_43.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -c:v libx264 "
                                   "-preset ultrafast -g 25");
  TThumbnailProvider provider;
  TRecorder recorder(provider);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(OpenAndWait(provider, WideFixture()));
    provider.request(2.5 + round * 0.3);
    // Replaced while the request may be running.
    provider.open(QString::fromStdString(narrow));
    provider.request(1.5);
    ASSERT_TRUE(recorder.WaitFor(1));
    QThread::msleep(20);
    QCoreApplication::processEvents();
    for (const TAnswer& a : recorder.Answers)
      EXPECT_EQ(a.Image.size(), QSize(160, 120)) << "round " << round;
    recorder.Answers.clear();

    // Closed while a request runs: nothing of the old medium comes.
    provider.request(0.5);
    provider.close();
    QThread::msleep(30);
    QCoreApplication::processEvents();
    for (const TAnswer& a : recorder.Answers)
      EXPECT_TRUE(a.Image.isNull() || a.Seconds != 0.5);
    recorder.Answers.clear();
  }
}

TEST(Thumbnails, DestructionWhileDecodingEndsPromptly) {
  // A larger picture so that the worker is busy when the provider goes.
  const std::string big = MakeFixture("thumbs_big.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 "
                                                        "-c:v libx264 -preset ultrafast -g 50");
  for (int round = 0; round < 10; ++round) {
    QElapsedTimer timer;
    {
      auto provider = std::make_unique<TThumbnailProvider>();
      provider->open(QString::fromStdString(big));
      provider->request(1.9);
      QThread::msleep(static_cast<unsigned long>(round * 7));
      timer.start();
    }
    // At most one picture's decode and the stream probe go on after the
    // interruption; the bound leaves room for a machine shared with builds.
    EXPECT_LT(timer.elapsed(), 1000) << "round " << round;
  }
}

TEST(Thumbnails, HoveringNeverStallsTheUIThread) {
  const std::string big = MakeFixture("thumbs_big.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 "
                                                        "-c:v libx264 -preset ultrafast -g 50");
  TThumbnailProvider provider;
  TRecorder recorder(provider);
  provider.open(QString::fromStdString(big));
  // A sweep at 50 requests a second for 1.5 s, with the open in it; a 2 ms
  // tick measures the UI thread's longest gap, and each request call is
  // timed.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0, longest = 0;
  int sent = 0;
  QTimer tick, hover;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - lastTick);
    lastTick = now;
  });
  qint64 longestRequestUs = 0;
  QObject::connect(&hover, &QTimer::timeout, [&] {
    QElapsedTimer call;
    call.start();
    provider.request(std::fmod(sent++ * 0.37, 2.0));
    longestRequestUs = std::max(longestRequestUs, call.nsecsElapsed() / 1000);
  });
  tick.start(2);
  hover.start(20);
  ProcessEventsUntil([&] { return clock.elapsed() > 1500; }, 3000);
  tick.stop();
  hover.stop();
  EXPECT_GT(sent, 40);
  EXPECT_GT(recorder.Answers.size(), 5u);
  // A request never waits for the decoder.
  EXPECT_LT(longestRequestUs, 5000);
  // The longest gap between ticks: what a blocked UI thread would show. On a
  // quiet machine it stays near the tick; the bound leaves room for a machine
  // shared with builds and for the sanitizers.
  EXPECT_LT(longest, 300);
  RecordProperty("longest_tick_gap_ms", static_cast<int>(longest));
  RecordProperty("longest_request_us", static_cast<int>(longestRequestUs));
}

// A phone's portrait video: stored landscape with a display matrix that
// turns it a quarter. Its thumbnail stands up as the player shows it, the
// same picture as ffmpeg's own turned and scaled frame; the preview
// decoder's plain picture stays as stored.
TEST(Thumbnails, ARotatedMediumsThumbnailStandsUpright) {
  // The matrix is set on a stream copy (the encoder's output ignores it).
  const std::string stored = MakeFixture("thumbs_landscape.mp4", "-f lavfi -i testsrc=size=64x32:rate=25:duration=3 "
                                                                 "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv444p");
  for (const auto& [name, turn] : {std::pair{"thumbs_rot90.mp4", "90"}, std::pair{"thumbs_rot270.mp4", "270"}}) {
    SCOPED_TRACE(name);
    const std::string file = MakeFixture(name, "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=" + turn);
    const QString reference = QString::fromStdString(FixtureDir()) + "/" + name + ".png";
    const TRun made = RunProgram("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", QString::fromStdString(file), "-frames:v",
                                            "1", "-vf", "scale=160:320:flags=bicubic", reference});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(expected.size(), QSize(160, 320));

    TThumbnailProvider provider;
    TRecorder recorder(provider);
    ASSERT_TRUE(OpenAndWait(provider, file));
    provider.request(1.5);
    ASSERT_TRUE(recorder.WaitFor(1));
    const QImage& shown = recorder.Answers[0].Image;
    ASSERT_EQ(shown.size(), QSize(160, 320));
    double difference = 0;
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 160; ++x) {
        const QColor a = shown.pixelColor(x, y), b = expected.pixelColor(x, y);
        difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
      }
    EXPECT_LT(difference / (160.0 * 320 * 3), 12.0) << "the thumbnail is not the upright picture";

    TPreviewDecoder decoder;
    ASSERT_TRUE(decoder.Open(file));
    // ffmpeg stores "rotate=90" as a matrix that its own player turns a
    // quarter counterclockwise: three clockwise.
    EXPECT_EQ(decoder.QuarterTurns(), turn == std::string("90") ? 3 : 1);
    ASSERT_TRUE(decoder.NextFrame());
    EXPECT_EQ(decoder.ToImage().size(), QSize(64, 32));
    EXPECT_EQ(decoder.ToImage(0, 0, true).size(), QSize(32, 64));
  }
}
