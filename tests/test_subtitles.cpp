// Subtitles: text events with the pictures they are due with, and bitmap
// rectangles blended into RGBA pictures.
#include "medialib/subtitle_blend.h"
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "tests/fixtures.h"

#include <QThread>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The time kept here is that of the picture on show when the event arrived, not the cue's own
// start time.
struct TEvent {
  QString text, ass;
  double pts;
};

// The callback holds a pointer to this log and a reference to the player, so the log has to stay
// in place until the movie is closed. The lock lets events be recorded from a thread other than
// the one that reads them.
struct TSubtitleLog {
  explicit TSubtitleLog(TAVPlayer& p) {
    p.OnSubtitle = [this, &p](TAVPlayer*, const QString& text, const QString& ass) {
      std::lock_guard guard(Lock);
      Events.push_back({text, ass, p.CurrentPicturePts()});
    };
  }
  // Returns a copy under the lock; the events stay in the log.
  std::vector<TEvent> Take() {
    std::lock_guard guard(Lock);
    return Events;
  }
  std::mutex Lock;
  std::vector<TEvent> Events;
};

std::string Cues() {
  const std::string srt = FixtureDir() + "/two_cues.srt";
  // An existing file is reused as it is, so a change to the cue text takes effect only once the
  // old file is gone.
  if (!std::filesystem::exists(srt))
    std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,000\nFirst cue\n\n2\n00:00:01,500 --> 00:00:02,000\nSecond cue\n";
  return srt;
}

std::string SubtitledVideo(const std::string& name, const std::string& codec) {
  // The video runs 2.2 s so that the second cue, which ends at 2.0 s, is due in full before
  // playback finishes.
  return MakeFixture(name, "-f lavfi -i testsrc=size=64x48:rate=25:duration=2.2 -i '" + Cues() +
                               "' -map 0 -map 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s " + codec);
}

// Plays a movie to its end and returns its subtitle events. The hook runs after the inline open
// and before events are processed, so a delay or seek set there comes well ahead of the first cue
// at 0.5 s. The log is read only after CloseMovie.
std::vector<TEvent> PlayAndCollect(const std::string& movie, const std::function<void(TAVPlayer&)>& afterOpen = {}) {
  TAVPlayer p;
  TSubtitleLog log(p);
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  p.OpenMovie(QString::fromStdString(movie), false, true);
  EXPECT_EQ(p.SubtitleStreamIndex(), 0);
  if (afterOpen)
    afterOpen(p);
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished; }, 10000));
  p.CloseMovie();
  return log.Take();
}

} // namespace

TEST(Subtitles, TextEventsArriveWhileDueInTimeOrder) {
  struct Case {
    const char* name;
    const char* codec;
  } cases[] = {{"subs_srt.mkv", "srt"}, {"subs_ass.mkv", "ass"}, {"subs_mov_text.mp4", "mov_text"}};
  for (const Case& c : cases) {
    const std::vector<TEvent> events = PlayAndCollect(SubtitledVideo(c.name, c.codec));
    int first = 0, second = 0;
    // Starts below zero so that a first event at time 0 passes the order check.
    double lastPts = -1;
    for (const TEvent& e : events) {
      EXPECT_GE(e.pts, lastPts) << c.codec;
      lastPts = e.pts;
      // The decoders of this library generation give the ASS event line.
      if (e.ass.endsWith("First cue")) {
        ++first;
        EXPECT_GE(e.pts, 0.5 - 1e-6) << c.codec;
        // A picture lasts 0.04 s at this rate, so 0.05 s allows a cue to linger for about one
        // picture past its end.
        EXPECT_LE(e.pts, 1.0 + 0.05) << c.codec;
      } else if (e.ass.endsWith("Second cue")) {
        ++second;
        EXPECT_GE(e.pts, 1.5 - 1e-6) << c.codec;
        EXPECT_LE(e.pts, 2.0 + 0.05) << c.codec;
      } else {
        ADD_FAILURE() << c.codec << ": unexpected event " << e.text.toStdString() << " / " << e.ass.toStdString();
      }
    }
    // Due for half a second at 25 pictures per second: an event per display
    // pass.
    EXPECT_GE(first, 10) << c.codec;
    // Half a second holds about 12 pictures; asking for 10 leaves room for a few that are not
    // shown.
    EXPECT_GE(second, 10) << c.codec;
  }
}

TEST(Subtitles, ADelayMovesEveryCueByItsAmount) {
  struct Case {
    double delay;
  } cases[] = {{0.6}, {-0.3}};
  // The first cue, due from 0.5 to 1.0 s, moves to 1.1 to 1.6 s with a delay of 0.6 and to 0.2 to
  // 0.7 s with -0.3.
  for (const Case& c : cases) {
    const std::vector<TEvent> events =
        PlayAndCollect(SubtitledVideo("subs_srt.mkv", "srt"), [&](TAVPlayer& p) { p.SetSubtitleDelay(c.delay); });
    int first = 0;
    for (const TEvent& e : events) {
      // Only the first cue is checked: delayed by 0.6 s, the second would start at 2.1 s, almost
      // at the video's end.
      if (!e.ass.endsWith("First cue"))
        continue;
      ++first;
      EXPECT_GE(e.pts, 0.5 + c.delay - 1e-6) << c.delay;
      EXPECT_LE(e.pts, 1.0 + c.delay + 0.05) << c.delay;
    }
    EXPECT_GE(first, 10) << c.delay;
  }
}

TEST(Subtitles, ASeekPastACueNeverShowsIt) {
  // The target of 1.2 s lies between the first cue's end at 1.0 s and the second one's start at
  // 1.5 s.
  const std::vector<TEvent> events =
      PlayAndCollect(SubtitledVideo("subs_srt.mkv", "srt"), [](TAVPlayer& p) { p.SetPosition(1.2); });
  for (const TEvent& e : events)
    EXPECT_FALSE(e.ass.endsWith("First cue")) << e.pts;
  // Without this, a run that raised no events at all would pass the loop above.
  EXPECT_FALSE(events.empty());
}

namespace {

// A 16x8 RGBA picture of one grey, with a line size wider than its rows.
struct TOverlayPicture {
  // Allocated through the loaded library's functions, so LoadAVLibraries must run before a picture
  // is constructed.
  AVFrame* f = AV.av_frame_alloc();
  TOverlayPicture(int w = 16, int h = 8, AVPixelFormat fmt = AV_PIX_FMT_RGBA) {
    f->width = w;
    f->height = h;
    f->format = fmt;
    AV.av_frame_get_buffer(f, 64);
    // Fills the first plane only, padding included. That covers all four RGBA channels, but the
    // chroma planes of a YUV picture are left for the caller to set.
    for (int y = 0; y < h; ++y)
      std::memset(f->data[0] + y * f->linesize[0], 100, static_cast<size_t>(f->linesize[0]));
  }
  ~TOverlayPicture() { AV.av_frame_free(&f); }
  const uint8_t* Pixel(int x, int y) const { return f->data[0] + y * f->linesize[0] + x * 4; }
};

// A w x h rectangle at (x, y) whose pixels all use palette entry Index.
struct TRect {
  AVSubtitleRect r{};
  std::vector<uint8_t> indexes;
  // Entries are alpha, red, green, blue from the highest byte down: transparent, opaque red, green
  // at alpha 128, opaque blue.
  uint32_t palette[4] = {0x00000000u, 0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu};
  // The rectangle points into this object's own index and palette members, so it must not outlive
  // or be copied away from it.
  TRect(int x, int y, int w, int h, uint8_t index, int colors = 4) : indexes(static_cast<size_t>(w * h), index) {
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.nb_colors = colors;
    r.data[0] = indexes.data();
    r.linesize[0] = w;
    r.data[1] = reinterpret_cast<uint8_t*>(palette);
    r.type = SUBTITLE_BITMAP;
  }
};

int ChangedPixels(const TOverlayPicture& p) {
  int changed = 0;
  for (int y = 0; y < p.f->height; ++y)
    for (int x = 0; x < p.f->width; ++x)
      if (p.Pixel(x, y)[0] != 100 || p.Pixel(x, y)[1] != 100 || p.Pixel(x, y)[2] != 100 || p.Pixel(x, y)[3] != 100)
        ++changed;
  return changed;
}

} // namespace

TEST(SubtitleBlend, RectanglesChangeExactlyTheirPixels) {
  LoadAVLibraries();
  // Half green mixes grey 100 with alpha 128: 100 * 127 / 255 gives 49 for red and blue, and
  // (12700 + 32640) / 255 gives 177 for green. The 40 wide rectangle is cut to 16 and starts at x
  // 0, so 16 * 2 = 32 pixels change. The one at y 20 is 3 high and moves up to 8 - 3 = 5.
  struct Case {
    const char* what;
    int x, y, w, h;
    uint8_t index;
    int colors;
    int changed;                   // pixels that change
    int firstX, firstY;            // where the rectangle lands
    uint8_t red, green, blue;      // the blended colour there
  } cases[] = {
    {"opaque red", 2, 1, 4, 3, 1, 4, 12, 2, 1, 255, 0, 0},
    {"half green", 0, 0, 2, 2, 2, 4, 4, 0, 0, (100 * 127) / 255, (100 * 127 + 255 * 128) / 255, (100 * 127) / 255},
    {"transparent", 0, 0, 16, 8, 0, 4, 0, 0, 0, 100, 100, 100},
    {"index beyond the palette", 0, 0, 16, 8, 3, 3, 0, 0, 0, 100, 100, 100},
    {"wider than the picture: clipped and moved left", 10, 2, 40, 2, 3, 4, 32, 0, 2, 0, 0, 255},
    {"below the picture: moved up", 0, 20, 2, 3, 3, 4, 6, 0, 5, 0, 0, 255},
  };
  for (const Case& c : cases) {
    TOverlayPicture pic;
    TRect rect(c.x, c.y, c.w, c.h, c.index, c.colors);
    BlendSubtitleRect(pic.f, &rect.r, 16, 8);
    EXPECT_EQ(ChangedPixels(pic), c.changed) << c.what;
    const uint8_t* px = pic.Pixel(c.firstX, c.firstY);
    EXPECT_EQ(px[0], c.red) << c.what;
    EXPECT_EQ(px[1], c.green) << c.what;
    EXPECT_EQ(px[2], c.blue) << c.what;
    EXPECT_EQ(px[3], 100) << c.what << ": alpha kept";
  }
}

// Planar YUV takes the colour through the picture's matrix and range: opaque
// red at (2, 2)-(5, 3) in BT.601 limited range is Y 81, U 90, V 240; its
// chroma samples are the ones of the 2x2 blocks it starts. A semi-planar
// picture is left alone.
TEST(SubtitleBlend, PlanarYUVTakesTheColourInLumaAndChroma) {
  LoadAVLibraries();
  for (const AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ444P}) {
    SCOPED_TRACE(AV.av_get_pix_fmt_name(fmt));
    TOverlayPicture pic(16, 8, fmt);
    const bool full = fmt == AV_PIX_FMT_YUVJ444P;
    const int cs = full ? 0 : 1; // chroma shift
    // 128 is neutral chroma, so any other value found later comes from the blend.
    for (int plane : {1, 2})
      for (int y = 0; y < (8 >> cs); ++y)
        std::memset(pic.f->data[plane] + y * pic.f->linesize[plane], 128, static_cast<size_t>(pic.f->linesize[plane]));
    TRect rect(2, 2, 4, 2, 1);
    BlendSubtitleRect(pic.f, &rect.r, 16, 8);
    const auto at = [&](int plane, int x, int y) { return pic.f->data[plane][y * pic.f->linesize[plane] + x]; };
    int changed = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        changed += at(0, x, y) != 100;
    EXPECT_EQ(changed, 8);
    // Red's luma weight is 0.299: full range gives 0.299 * 255, about 76, and limited range 16 +
    // 0.299 * 219, about 81.
    EXPECT_EQ(at(0, 2, 2), full ? 76 : 81);
    EXPECT_EQ(at(0, 1, 2), 100);
    EXPECT_EQ(at(1, 2 >> cs, 2 >> cs), full ? 85 : 90);
    EXPECT_EQ(at(2, 2 >> cs, 2 >> cs), full ? 255 : 240);
    // With halved chroma, luma column 6 is sample 3, the first one past the rectangle's samples 1
    // and 2.
    EXPECT_EQ(at(2, 6 >> cs, 2 >> cs), 128) << "beyond the rectangle";
    EXPECT_EQ(at(2, 2 >> cs, 4 >> cs), 128) << "below the rectangle";
  }
  TOverlayPicture pic(16, 8, AV_PIX_FMT_NV12);
  TRect rect(0, 0, 4, 4, 1);
  const std::vector<uint8_t> before(pic.f->data[0], pic.f->data[0] + pic.f->linesize[0] * 8);
  BlendSubtitleRect(pic.f, &rect.r, 16, 8);
  EXPECT_EQ(std::vector<uint8_t>(pic.f->data[0], pic.f->data[0] + pic.f->linesize[0] * 8), before);
}
