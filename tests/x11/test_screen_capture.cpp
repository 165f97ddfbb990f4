// The "gdi" input on a private Xvfb display (scripts/with_xvfb.sh): blocks
// painted at known places on the root window are found at those places in
// the captured pictures, for the whole screen and for a moving region,
// through MIT-SHM and through plain GetImage, at the frame rate asked for.
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"
#include "protocols/host_sources.h"
#include "protocols/xcb_screen.h"
#include "tests/fixtures.h"
#include "tests/host_input_fixtures.h"
#include "tests/test_paths.h"

#include <xcb/xcb.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Paints filled rectangles straight onto the root window.
class TScreenPainter {
public:
  TScreenPainter() {
    FConnection = xcb_connect(nullptr, nullptr);
    Error = xcb_connection_has_error(FConnection);
    if (Error)
      return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    FRoot = screen->root;
    Width = screen->width_in_pixels;
    Height = screen->height_in_pixels;
    FGc = xcb_generate_id(FConnection);
    const uint32_t black = 0;
    xcb_create_gc(FConnection, FGc, FRoot, XCB_GC_FOREGROUND, &black);
    Ok = true;
  }
  ~TScreenPainter() { xcb_disconnect(FConnection); }
  TScreenPainter(const TScreenPainter&) = delete;
  TScreenPainter& operator=(const TScreenPainter&) = delete;

  void Fill(const QRect& R, uint32_t Rgb) {
    xcb_change_gc(FConnection, FGc, XCB_GC_FOREGROUND, &Rgb);
    const xcb_rectangle_t rect{static_cast<int16_t>(R.x()), static_cast<int16_t>(R.y()),
                               static_cast<uint16_t>(R.width()), static_cast<uint16_t>(R.height())};
    xcb_poly_fill_rectangle(FConnection, FRoot, FGc, 1, &rect);
  }
  void Clear() { Fill(QRect(0, 0, Width, Height), 0); }
  // Returns once the server has painted everything asked so far.
  void Sync() { std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr)); }

  bool Ok = false;
  int Error = 0; // the connection's error code
  int Width = 0, Height = 0;

private:
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  xcb_gcontext_t FGc = 0;
};

constexpr uint32_t Red = 0xFF2010, Green = 0x10F020, Blue = 0x2040FF;

// The bounding box of the pixels close to Rgb (empty when none).
QRect Find(const QImage& Picture, uint32_t Rgb) {
  const QColor want(QRgb(Rgb | 0xFF000000u));
  QRect box;
  for (int y = 0; y < Picture.height(); ++y)
    for (int x = 0; x < Picture.width(); ++x) {
      const QColor c = Picture.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) < 8 && std::abs(c.green() - want.green()) < 8 &&
          std::abs(c.blue() - want.blue()) < 8 && c.alpha() == 255)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

// A region whose offsets the test moves; its size changes too, which the
// input must ignore after the open.
class TMovingRegion : public TAVCapture {
public:
  TMovingRegion(int X, int Y, int W, int H) : FX(X), FY(Y), FW(W), FH(H) {}
  int GetWidth() override { return FW; }
  int GetHeight() override { return FH; }
  int GetXOffset() override { return FX; }
  int GetYOffset() override { return FY; }
  void Move(int X, int Y) {
    FX = X;
    FY = Y;
    FW = FW + 13;
  }

private:
  std::atomic<int> FX, FY, FW, FH;
};

// The shared-memory segments mapped into this process.
int SharedSegmentsMapped() {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly))
    return -1;
  return static_cast<int>(maps.readAll().count("/SYSV"));
}

class ScreenCapture : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    LoadAVLibraries();
    ASSERT_TRUE(Painter.Ok) << "no X display (error " << Painter.Error << "): run through scripts/with_xvfb.sh";
    Painter.Clear();
    Painter.Sync();
  }
  std::map<std::string, std::string> Options(const char* Rate = "50") const {
    return {{"use_shm", GetParam()}, {"framerate", Rate}};
  }
  TScreenPainter Painter;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(ThroughSharedMemoryAndGetImage, ScreenCapture, ::testing::Values("1", "0"));

TEST_P(ScreenCapture, WholeScreenPicturesShowTheBlocksWhereTheyArePainted) {
  TOpenedInput in("gdi", "0", Options());
  ASSERT_EQ(in.Result, 0);
  const AVCodecParameters* par = in.Stream()->codecpar;
  ASSERT_EQ(par->width, Painter.Width);
  ASSERT_EQ(par->height, Painter.Height);
  EXPECT_EQ(par->format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
  // A shared-memory segment is attached exactly when MIT-SHM is asked for.
  QFile maps("/proc/self/maps");
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_EQ(maps.readAll().contains("/SYSV"), std::string(GetParam()) == "1");
  const QRect still(Painter.Width - 60, Painter.Height - 50, 30, 20);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const QRect moving(40 + 70 * k, 20 + 50 * k, 40, 30);
    Painter.Clear();
    Painter.Fill(moving, Red);
    Painter.Fill(still, Green);
    Painter.Sync();
    const int64_t before = AV.av_gettime();
    auto pkt = in.Read();
    const int64_t after = AV.av_gettime();
    ASSERT_TRUE(pkt);
    EXPECT_EQ(pkt->size, Painter.Width * Painter.Height * 4);
    EXPECT_GE(pkt->pts, before);
    EXPECT_LE(pkt->pts, after);
    const QImage picture = in.Picture(*pkt);
    EXPECT_EQ(Find(picture, Red), moving);
    EXPECT_EQ(Find(picture, Green), still);
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 0, 0, 255));
  }
}

TEST_P(ScreenCapture, RegionPicturesFollowTheRegionAtTheSizeOfTheFirst) {
  const QRect block(300, 200, 24, 16);
  Painter.Fill(block, Blue);
  Painter.Sync();
  auto region = std::make_shared<TMovingRegion>(250, 150, 120, 90);
  THostNumber number(std::make_shared<TCaptureRegion>(region));
  TOpenedInput in("gdi", number.Name(), Options());
  ASSERT_EQ(in.Result, 0);
  ASSERT_EQ(in.Stream()->codecpar->width, 120);
  ASSERT_EQ(in.Stream()->codecpar->height, 90);
  const QPoint places[] = {{250, 150}, {210, 130}, {290, 190}, {221, 141}};
  for (const QPoint& at : places) {
    SCOPED_TRACE(at.x());
    region->Move(at.x(), at.y());
    auto pkt = in.Read();
    ASSERT_TRUE(pkt);
    ASSERT_EQ(pkt->size, 120 * 90 * 4);
    EXPECT_EQ(Find(in.Picture(*pkt), Blue), block.translated(-at));
  }
  // Moved off the screen: the previous picture again.
  region->Move(Painter.Width - 10, 0);
  auto pkt = in.Read();
  ASSERT_TRUE(pkt);
  EXPECT_EQ(Find(in.Picture(*pkt), Blue), block.translated(-places[3]));
}

// Pictures held by the reader are never grabbed over: more are held than
// the input keeps shared-memory segments for, some are let go and more are
// read, and each still shows what the screen showed when it was read.
TEST_P(ScreenCapture, HeldPicturesKeepTheirOwnPicture) {
  const QRect area(100, 100, 64, 48);
  THostNumber region(std::make_shared<TCaptureRegion>(
      std::make_shared<TMovingRegion>(area.x(), area.y(), area.width(), area.height())));
  TOpenedInput in("gdi", region.Name(), Options());
  ASSERT_EQ(in.Result, 0);
  const int segments = static_cast<int>(TXcbScreen::MaxShmSegments(area.width(), area.height()));
  // Picture k shows a 4 x 4 block at its own place in the region.
  auto place = [&](int k) { return QRect(2 + (k % 10) * 6, 2 + (k / 10) % 7 * 6, 4, 4); };
  std::map<int, TOpenedInput::TPacket> held;
  auto readPicture = [&](int k) {
    Painter.Fill(area, 0);
    Painter.Fill(place(k).translated(area.topLeft()), Blue);
    Painter.Sync();
    auto pkt = in.Read();
    ASSERT_TRUE(pkt);
    held[k] = std::move(pkt);
  };
  auto expectAllHeld = [&] {
    for (const auto& [k, pkt] : held) {
      SCOPED_TRACE(k);
      EXPECT_EQ(Find(in.Picture(*pkt), Blue), place(k));
    }
  };
  const int first = segments + 8;
  for (int k = 0; k < first; ++k)
    readPicture(k);
  EXPECT_LE(SharedSegmentsMapped(), segments);
  expectAllHeld();
  // Every other one goes; their segments come back for the next pictures.
  for (int k = 0; k < first; k += 2)
    held.erase(k);
  for (int k = first; k < first + 30; ++k)
    readPicture(k);
  EXPECT_LE(SharedSegmentsMapped(), segments);
  expectAllHeld();
}

// Packets go on another thread while the reader reads, and the last few
// outlive the input: their pictures stay whole, and their shared memory goes
// with the last of them.
TEST_P(ScreenCapture, PicturesOutliveTheInput) {
  auto place = [](int k) { return QRect(20 + 30 * k, 40 + 20 * k, 24, 16); };
  const int n = 12, kept = 3;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::pair<int, TOpenedInput::TPacket>> queue; // guarded by lock
  bool done = false;                                       // guarded by lock
  std::vector<std::pair<int, TOpenedInput::TPacket>> last;  // the consumer's until it is joined
  {
    TOpenedInput in("gdi", "0", Options());
    ASSERT_EQ(in.Result, 0);
    std::thread consumer([&] {
      for (;;) {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return done || !queue.empty(); });
        if (queue.empty())
          return;
        auto item = std::move(queue.front());
        queue.pop_front();
        guard.unlock();
        EXPECT_EQ(Find(in.Picture(*item.second), Red), place(item.first)) << item.first;
        if (item.first >= n - kept)
          last.push_back(std::move(item));
      }
    });
    for (int k = 0; k < n; ++k) {
      Painter.Clear();
      Painter.Fill(place(k), Red);
      Painter.Sync();
      auto pkt = in.Read();
      if (!pkt) {
        ADD_FAILURE() << "no picture " << k;
        break;
      }
      std::lock_guard guard(lock);
      queue.emplace_back(k, std::move(pkt));
      wake.notify_one();
    }
    {
      std::lock_guard guard(lock);
      done = true;
      wake.notify_one();
    }
    consumer.join();
  }
  // The input is closed; the screen changes and nothing grabs it.
  Painter.Clear();
  Painter.Sync();
  ASSERT_EQ(static_cast<int>(last.size()), kept);
  EXPECT_EQ(SharedSegmentsMapped(), std::string(GetParam()) == "1" ? kept : 0);
  std::thread([&] {
    for (const auto& [k, pkt] : last) {
      const QImage picture(pkt->data, Painter.Width, Painter.Height, Painter.Width * 4, QImage::Format_RGBA8888);
      EXPECT_EQ(Find(picture, Red), place(k)) << k;
    }
    last.clear();
  }).join();
  EXPECT_EQ(SharedSegmentsMapped(), 0);
}

// Measured on a small region, so that the pacing, not the copying on a busy
// machine, sets the rate.
TEST_P(ScreenCapture, PicturesComeAtTheFrameRateAskedFor) {
  THostNumber region(std::make_shared<TCaptureRegion>(std::make_shared<TMovingRegion>(8, 8, 160, 120)));
  for (const char* rate : {"30", "pal"}) {
    SCOPED_TRACE(rate);
    TOpenedInput in("gdi", region.Name(), Options(rate));
    ASSERT_EQ(in.Result, 0);
    const double period = std::string(rate) == "30" ? 1e6 / 30 : 1e6 / 25;
    const int n = 45;
    int64_t first = 0, last = 0, previous = 0;
    for (int i = 0; i < n; ++i) {
      auto pkt = in.Read();
      ASSERT_TRUE(pkt);
      if (i == 0)
        first = pkt->pts;
      else
        EXPECT_GT(pkt->pts, previous);
      previous = last = pkt->pts;
    }
    EXPECT_NEAR(static_cast<double>(last - first) / (n - 1), period, period * 0.05);
  }
}

TEST_P(ScreenCapture, RegionsOffTheScreenFailTheOpen) {
  struct Case {
    QRect region;
    const char* message;
  } cases[] = {
      {QRect(-1, 0, 10, 10), "does not lie on the screen"},
      {QRect(0, -5, 10, 10), "does not lie on the screen"},
      {QRect(Painter.Width - 5, 0, 10, 10), "does not lie on the screen"},
      {QRect(0, Painter.Height - 1, 10, 2), "does not lie on the screen"},
      {QRect(0, 0, 0, 10), "empty"},
      {QRect(0, 0, 10, -3), "empty"},
      {QRect(0, 0, 1 << 30, 1 << 30), "does not lie on the screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto region = std::make_shared<TMovingRegion>(c.region.x(), c.region.y(), c.region.width(), c.region.height());
    THostNumber number(std::make_shared<TCaptureRegion>(region));
    TAVPlayer player;
    player.SetInputFormat("gdi");
    std::string error = "(no exception)";
    try {
      player.OpenMovie(QString::fromStdString(number.Name()), false, true);
    } catch (const EAVError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The player plays the screen like any input, in either pixel format; the
// option line reaches the input.
TEST_P(ScreenCapture, PlayerShowsTheScreen) {
  Painter.Fill(QRect(10, 10, 50, 40), Red);
  Painter.Sync();
  for (const auto& [name, format] : {std::pair{"rgba", AV_PIX_FMT_RGBA}, std::pair{"bgr0", AV_PIX_FMT_BGR0}}) {
    SCOPED_TRACE(name);
    TAVPlayer player;
    player.SetInputFormat("gdi");
    player.SetOptions({QString("use_shm=") + GetParam(), "framerate=20", QString("pixel_format=") + name});
    QImage shown;
    int pictures = 0;
    player.OnVideoDisplay = [&](TAVPlayer* p, AVFrame* frame) {
      ++pictures;
      shown = QImage(p->VideoWidth(), p->VideoHeight(), QImage::Format_RGBA8888);
      p->DrawVideo(shown, frame);
    };
    player.OpenMovie("0", false, true);
    ASSERT_TRUE(player.FormatContext());
    EXPECT_EQ(player.FormatContext()->streams[0]->codecpar->format, format);
    EXPECT_TRUE(ProcessEventsUntil([&] { return pictures >= 5; }, 10000));
    player.CloseMovie();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(Painter.Width, Painter.Height));
    EXPECT_EQ(Find(shown, Red), QRect(10, 10, 50, 40));
  }
}

// Asked for the server's own order, the pictures are its B, G, R, X bytes as
// they lie (no conversion pass); other formats are refused.
TEST_P(ScreenCapture, ServerOrderPicturesAreTheServersBytes) {
  const QRect block(100, 60, 32, 24);
  Painter.Fill(block, Red);
  Painter.Sync();
  {
    std::map<std::string, std::string> options = Options();
    options["pixel_format"] = "bgr0";
    TOpenedInput in("gdi", "0", options);
    ASSERT_EQ(in.Result, 0);
    const AVCodecParameters* par = in.Stream()->codecpar;
    ASSERT_EQ(par->format, AV_PIX_FMT_BGR0) << "Xvfb at depth 24 stores B, G, R, X";
    for (int k = 0; k < 3; ++k) {
      auto pkt = in.Read();
      ASSERT_TRUE(pkt);
      ASSERT_EQ(pkt->size, par->width * par->height * 4);
      const uint8_t* inside = pkt->data + (static_cast<size_t>(block.y()) * par->width + block.x()) * 4;
      EXPECT_EQ(inside[0], 0x10);
      EXPECT_EQ(inside[1], 0x20);
      EXPECT_EQ(inside[2], 0xFF);
      const QImage picture(pkt->data, par->width, par->height, par->width * 4, QImage::Format_RGB32);
      EXPECT_EQ(Find(picture, Red), block);
    }
  }
  for (const char* other : {"yuv420p", "rgb24"}) {
    std::map<std::string, std::string> options = Options();
    options["pixel_format"] = other;
    TOpenedInput in("gdi", "0", options);
    EXPECT_LT(in.Result, 0) << other;
  }
}

// The worked example records the screen through "gdi", the H.264 encoder
// and the "live" output into an MP4 file that the ffmpeg tool decodes with
// the painted block in its place.
TEST(CaptureExample, RecordsTheScreenIntoAPlayableFile) {
  TScreenPainter painter;
  ASSERT_TRUE(painter.Ok);
  painter.Clear();
  const QRect block(100, 60, 80, 64);
  painter.Fill(block, Red);
  painter.Sync();
  const QString movie = QString::fromStdString(FixtureDir()) + "/capture.mp4";
  const TRun run = RunProgram(QUILLON_CAPTURE, {"--seconds", "2", "--rate", "20", movie}, 60000);
  ASSERT_TRUE(run.Finished);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  const QJsonObject counts = QJsonDocument::fromJson(run.Out).object();
  // 2 s at 20 pictures a second; encoding on a busy machine may fall behind.
  const int pictures = counts["pictures"].toInt();
  EXPECT_GE(pictures, 10);
  EXPECT_LE(pictures, 41);
  EXPECT_EQ(counts["packets"].toInt(), pictures) << "every packet came back through GetFrame";

  const QString frame = QString::fromStdString(FixtureDir()) + "/capture-frame.png";
  const QString middle = QString("select=eq(n\\,%1)").arg(pictures / 2);
  const TRun decode = RunProgram("ffmpeg", {"-v", "error", "-y", "-i", movie, "-vf", middle, "-frames:v", "1", frame});
  ASSERT_EQ(decode.ExitCode, 0) << decode.Err.toStdString();
  const QImage picture(frame);
  ASSERT_EQ(picture.size(), QSize(painter.Width, painter.Height));
  auto reddish = [&](QPoint p) {
    const QColor c = picture.pixelColor(p);
    return c.red() > 200 && c.green() < 80 && c.blue() < 80;
  };
  EXPECT_TRUE(reddish(block.center()));
  EXPECT_TRUE(reddish(block.topLeft() + QPoint(3, 3)));
  EXPECT_TRUE(reddish(block.bottomRight() - QPoint(3, 3)));
  EXPECT_FALSE(reddish(block.topLeft() - QPoint(4, 4)));
  EXPECT_FALSE(reddish(block.bottomRight() + QPoint(4, 4)));
}
