// Sound through the real SDL2 and SDL2_mixer on the dummy driver: what the
// player's mixer channel produces, recorded through its tap.
#include "medialib/sdl_api.h"
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"
#include "tests/host_input_fixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// Records the player's channel output (signed 16-bit stereo).
struct TRecorder {
  explicit TRecorder(TAVPlayer& p) {
    p.SetAudioTap([this](const uint8_t* data, int size, bool) {
      std::lock_guard guard(Lock);
      const auto* s = reinterpret_cast<const int16_t*>(data);
      Samples.insert(Samples.end(), s, s + size / 2);
    });
  }
  std::vector<int16_t> Take() {
    std::lock_guard guard(Lock);
    return std::move(Samples);
  }
  std::mutex Lock;
  std::vector<int16_t> Samples;
};

// The left channel's samples with a level above Threshold: first and last
// index, so that silence before and after is left out.
struct TSound {
  size_t first = 0, last = 0;
  double rms = 0;
  double frequency = 0;
  double Seconds(int rate) const { return static_cast<double>(last - first) / rate; }
};

TSound Analyse(const std::vector<int16_t>& stereo, int rate, int threshold = 200) {
  std::vector<int16_t> left;
  for (size_t i = 0; i < stereo.size(); i += 2)
    left.push_back(stereo[i]);
  TSound s;
  auto loud = [&](int16_t v) { return std::abs(static_cast<int>(v)) > threshold; };
  auto it = std::find_if(left.begin(), left.end(), loud);
  if (it == left.end())
    return s;
  s.first = static_cast<size_t>(it - left.begin());
  s.last = left.size() - static_cast<size_t>(std::find_if(left.rbegin(), left.rend(), loud) - left.rbegin());
  double sum = 0;
  int crossings = 0;
  for (size_t i = s.first; i < s.last; ++i) {
    sum += static_cast<double>(left[i]) * left[i];
    if (i > s.first && (left[i - 1] < 0) != (left[i] < 0))
      ++crossings;
  }
  s.rms = std::sqrt(sum / static_cast<double>(s.last - s.first));
  s.frequency = crossings / 2.0 / s.Seconds(rate);
  return s;
}

std::string Sine1k() {
  return MakeFixture("sine1k.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 -c:a pcm_s16le");
}

constexpr int DeviceRate = 44100; // the dummy driver takes the first rate tried

// Plays to the end and returns the recording.
std::vector<int16_t> PlayAll(TAVPlayer& p, TRecorder& rec, const std::string& movie) {
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  p.OpenMovie(QString::fromStdString(movie), false, true);
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished; }, 15000));
  // The end is signalled when the decoder takes the end marker; what was
  // decoded before it plays out until the channel falls silent.
  std::vector<int16_t> all;
  ProcessEventsUntil(
      [&] {
        std::vector<int16_t> more = rec.Take();
        all.insert(all.end(), more.begin(), more.end());
        const size_t tail = 2 * DeviceRate / 4; // a quarter of a second
        return all.size() > tail && std::all_of(all.end() - tail, all.end(), [](int16_t v) { return v == 0; });
      },
      8000);
  p.CloseMovie();
  std::vector<int16_t> more = rec.Take();
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

} // namespace

TEST(Audio, SinePlaysAtItsPitchForItsDurationAndVolumeScalesIt) {
  struct Case {
    double volume;
    double rms; // expected level relative to full volume
  } cases[] = {{1.0, 1.0}, {0.5, 0.5}, {0.0, 0.0}};
  double fullRms = 0;
  for (const Case& c : cases) {
    TAVPlayer p;
    p.SetVolume(c.volume);
    TRecorder rec(p);
    const TSound s = Analyse(PlayAll(p, rec, Sine1k()), DeviceRate, 20);
    if (c.volume == 0) {
      EXPECT_EQ(s.rms, 0) << "silence";
      continue;
    }
    EXPECT_NEAR(s.frequency, 1000, 10);
    EXPECT_NEAR(s.Seconds(DeviceRate), 2.0, 0.04);
    if (c.volume == 1.0)
      fullRms = s.rms;
    else
      EXPECT_NEAR(20 * std::log10(s.rms / fullRms), -6.0, 0.3) << "about 6 dB lower";
  }
}

TEST(Audio, PausedPlayerSendsSilenceAndItsClockStandsStill) {
  TAVPlayer p;
  TRecorder rec(p);
  p.OpenMovie(QString::fromStdString(Sine1k()), false, true);
  ProcessEventsUntil([] { return false; }, 400);
  p.Pause();
  ProcessEventsUntil([] { return false; }, 200); // what was buffered before
  rec.Take();
  const double position = p.Position();
  ProcessEventsUntil([] { return false; }, 500);
  const std::vector<int16_t> paused = rec.Take();
  EXPECT_GT(paused.size(), 10000u) << "the channel keeps running";
  EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](int16_t v) { return v == 0; }));
  EXPECT_DOUBLE_EQ(p.Position(), position);
  p.Play();
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_GT(p.Position(), position);
  p.CloseMovie();
}

TEST(Audio, TempoFiltersChangeThePlayingTimeNotThePitch) {
  struct Case {
    const char* filter;
    double seconds;
    double tolerance; // the tempo filter's last window may be left out
  } cases[] = {{"atempo=2.0", 1.0, 0.03}, {"atempo=0.5", 4.0, 0.12}, {"atempo=3.0", 2.0 / 3, 0.05}};
  for (const Case& c : cases) {
    TAVPlayer p;
    p.SetAudioFilters(c.filter);
    TRecorder rec(p);
    const TSound s = Analyse(PlayAll(p, rec, Sine1k()), DeviceRate);
    EXPECT_NEAR(s.Seconds(DeviceRate), c.seconds, c.tolerance) << c.filter;
    EXPECT_NEAR(s.frequency, 1000, 15) << c.filter;
  }
}

// An exact seek starts the sound at the target's very sample, not at the
// start of the packet that holds it: each sample of the fixture says its
// own number (modulo 20000, plus 100 to tell it from silence), so the first
// sample after the seek's break in the ramp is the one it landed on. FLAC:
// lossless, and its blocks of 4096 samples start well before most targets;
// stereo, which the player plays as it is (mono would be mixed at -3 dB).
TEST(Audio, AnExactSeekStartsTheSoundAtTheTargetsVerySample) {
  const std::string ramp =
      MakeFixture("ramp.flac", "-f lavfi -i 'aevalsrc=(mod(n\\,20000)+100)/32768:c=stereo:s=44100:d=3' -c:a flac -sample_fmt s16");
  struct {
    double Seconds;
    int64_t Sample;
  } cases[] = {{1.2345, 54441}, {0.9, 39690}, {2.0001, 88204}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    TAVPlayer p;
    p.SetLogLevel(llError);
    p.SetVolume(1.0); // the samples as they are
    TRecorder rec(p);
    p.OpenMovie(QString::fromStdString(ramp), false, true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.Position() > 0.3; }, 5000));
    rec.Take();
    p.SetPositionExact(c.Seconds);
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.Position() > c.Seconds + 0.3; }, 5000));
    const std::vector<int16_t> out = rec.Take();
    std::vector<int> left;
    for (size_t i = 0; i < out.size(); i += 2)
      left.push_back(out[i]);
    auto next = [](int v) { return v == 20099 ? 100 : v + 1; };
    size_t i = 1;
    while (i < left.size() && (left[i] == next(left[i - 1]) || std::abs(left[i - 1]) <= 50))
      ++i;
    while (i < left.size() && std::abs(left[i]) <= 50)
      ++i;
    ASSERT_LT(i, left.size()) << "no break in the ramp";
    EXPECT_EQ(left[i], c.Sample % 20000 + 100);
    p.CloseMovie();
  }
}

TEST(Audio, TwoPlayersEachHaveTheirOwnChannel) {
  const std::string low = MakeFixture("sine440.wav", "-f lavfi -i sine=frequency=440:duration=2 -c:a pcm_s16le");
  TAVPlayer a, b;
  TRecorder ra(a), rb(b);
  int finished = 0;
  a.OnPlaybackFinished = b.OnPlaybackFinished = [&](TAVPlayer*) { ++finished; };
  a.OpenMovie(QString::fromStdString(Sine1k()), false, true);
  b.OpenMovie(QString::fromStdString(low), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return finished >= 2; }, 15000));
  ProcessEventsUntil([] { return false; }, 300);
  a.CloseMovie();
  b.CloseMovie();
  EXPECT_NEAR(Analyse(ra.Take(), DeviceRate).frequency, 1000, 10);
  EXPECT_NEAR(Analyse(rb.Take(), DeviceRate).frequency, 440, 10);
}

TEST(Audio, OnAudioBufferSeesTheSamplesBeforeTheVolume) {
  TAVPlayer p;
  p.SetVolume(0.25);
  std::mutex lock;
  long long bytes = 0;
  int peak = 0;
  p.OnAudioBuffer = [&](TAVPlayer*, uint8_t* buf, int size) {
    std::lock_guard guard(lock);
    bytes += size;
    const auto* s = reinterpret_cast<const int16_t*>(buf);
    for (int i = 0; i < size / 2; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  };
  TRecorder rec(p);
  const TSound played = Analyse(PlayAll(p, rec, Sine1k()), DeviceRate);
  // Two seconds of stereo 16-bit samples (and the remainders of silence
  // chunks written after a refill), offered at full level.
  EXPECT_GE(static_cast<double>(bytes), 2.0 * DeviceRate * 4 * 0.98);
  EXPECT_LE(static_cast<double>(bytes), 2.0 * DeviceRate * 4 * 1.2);
  EXPECT_GT(peak, 3 * static_cast<int>(played.rms * std::sqrt(2.0)));
}

TEST(Audio, PicturesFollowTheAudioClock) {
  const std::string movie = MakeFixture("av_sync.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=6 "
                                                       "-f lavfi -i sine=frequency=500:duration=6 -c:v libx264 "
                                                       "-preset ultrafast -pix_fmt yuv420p -c:a aac");
  TAVPlayer p;
  std::vector<double> offsets;
  p.OnVideoDisplay = [&](TAVPlayer* sender, AVFrame*) {
    offsets.push_back(sender->CurrentPicturePts() - sender->Position());
  };
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  p.OpenMovie(QString::fromStdString(movie), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }, 20000));
  p.CloseMovie();
  ASSERT_GT(offsets.size(), 100u);
  // The first pictures arrive before the audio clock has a value.
  std::vector<double> steady(offsets.begin() + 25, offsets.end());
  for (double& o : steady)
    o = std::fabs(o);
  std::sort(steady.begin(), steady.end());
  const double median = steady[steady.size() / 2];
  const double p95 = steady[steady.size() * 95 / 100];
  std::printf("A/V offset over %zu pictures: median %.1f ms, p95 %.1f ms\n", steady.size(), median * 1000, p95 * 1000);
  EXPECT_LT(median, 0.04);
  EXPECT_LT(p95, 0.1);
}

TEST(Audio, WithoutASoundDeviceVideoStillPlays) {
  // A process whose SDL has no usable driver: the audio stream is dropped,
  // the video plays; audio-only media fail with the device's message.
  struct Case {
    std::string movie;
    int exitCode;
    QString output;
  } cases[] = {{SmallVideoFixture(), 0, "\"audio_stream\": -1"}, {Sine1k(), 1, "Could not init SDL"}};
  for (const Case& c : cases) {
    const TRun cli =
        RunCli({"info", QString::fromStdString(c.movie)}, 20000, {"SDL_AUDIODRIVER=quillon_no_such_driver"});
    ASSERT_TRUE(cli.Finished);
    EXPECT_EQ(cli.ExitCode, c.exitCode);
    const QString all = QString::fromUtf8(cli.Out + cli.Err);
    EXPECT_TRUE(all.contains(c.output)) << all.toStdString();
  }
}

// ALAC packets that a host pushes into an "air" source play at their pitch
// for their length.
TEST(Audio, AirSourcePlaysTheHostsAlacPackets) {
  const std::string alac = MakeFixture(
      "sine1k-alac.m4a", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 -ac 2 -c:a alac");
  const TAirFixture air = MakeAirFixture(alac);
  ASSERT_TRUE(air.Source);
  ASSERT_GT(air.Packets, 10);
  THostNumber number(air.Source);
  TAVPlayer p;
  p.SetInputFormat("air");
  TRecorder rec(p);
  const TSound s = Analyse(PlayAll(p, rec, number.Name()), DeviceRate, 20);
  EXPECT_NEAR(s.frequency, 1000, 10);
  EXPECT_NEAR(s.Seconds(DeviceRate), 2.0, 0.05);
}
