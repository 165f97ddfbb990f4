// The view's own conversion of native pictures: what it paints against
// ffmpeg's scaling of the same frame, what Bitmap() gives, and the player
// switching between native and RGBA pictures as views come and go. Run
// twice by ctest: at the screen's own scale and with QT_SCALE_FACTOR=2.
#include "widgets/av_view.h"
#include "widgets/picture_scaler.h"
#include "widgets/sample_picker.h"
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QPixmap>

#include <cmath>
#include <memory>
#include <string>

namespace {

// The peak signal-to-noise ratio of two images' colour channels, in dB.
double Psnr(const QImage& A, const QImage& B) {
  if (A.size() != B.size() || A.isNull())
    return 0;
  const QImage a = A.convertToFormat(QImage::Format_RGB888), b = B.convertToFormat(QImage::Format_RGB888);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* pa = a.constScanLine(y);
    const uchar* pb = b.constScanLine(y);
    for (int x = 0; x < a.width() * 3; ++x)
      sum += (pa[x] - pb[x]) * (pa[x] - pb[x]);
  }
  const double mse = sum / (a.width() * a.height() * 3.0);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// 320x180 (16:9), fine detail and colour bars.
std::string ScalingFixture() {
  return MakeFixture("scaling.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 "
                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// ffmpeg's own picture of the fixture's first frame at Width x Height.
QImage FfmpegFrame(int Width, int Height, const char* Flags) {
  const std::string name = "scaling_" + std::to_string(Width) + "x" + std::to_string(Height) + "_" + Flags + ".png";
  const std::string path = MakeFixture(name, "-i '" + ScalingFixture() + "' -frames:v 1 -vf scale=" +
                                                 std::to_string(Width) + ":" + std::to_string(Height) +
                                                 ":flags=" + Flags);
  return QImage(QString::fromStdString(path));
}

// A player showing the fixture's first picture, paused, in View only.
struct TPausedOnFirstPicture {
  TAVPlayer Player;
  explicit TPausedOnFirstPicture(TAVView& View) {
    View.SetPlayer(&Player);
    Player.OpenMovie(QString::fromStdString(ScalingFixture()), true, true);
  }
  ~TPausedOnFirstPicture() { Player.CloseMovie(); }
};

class ViewScaling : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }
};

} // namespace

// In a window of each size the picture is converted once, to the device
// pixels of its fitted rectangle, and painted as it is: it matches ffmpeg's
// scaling of the same frame to that size (bicubic; nearest-neighbour without
// interpolation, the application's setting).
TEST_F(ViewScaling, PaintedPictureMatchesFfmpegScaling) {
  struct TCase {
    int Width, Height;
    bool Smooth;
  };
  const TCase cases[] = {{200, 150, true}, {480, 270, true}, {333, 400, true}, {250, 200, false}};
  TAVView view;
  view.resize(cases[0].Width, cases[0].Height);
  view.show();
  const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
  EXPECT_DOUBLE_EQ(view.devicePixelRatioF(), scale);
  TPausedOnFirstPicture play(view);
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.ShowsNativePicture(); }, 5000));
  EXPECT_TRUE(play.Player.NativePictures());
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    view.resize(c.Width, c.Height);
    view.SetNoInterpolation(!c.Smooth);
    const QRectF fitted = FitPictureRect({1, 1}, QRectF(0, 0, 320, 180), QRectF(0, 0, c.Width, c.Height));
    const qreal dpr = view.devicePixelRatioF();
    const QRect device(qRound(fitted.left() * dpr), qRound(fitted.top() * dpr), qRound(fitted.width() * dpr),
                       qRound(fitted.height() * dpr));
    const QImage painted = view.grab().toImage().copy(device);
    const QImage expected = FfmpegFrame(device.width(), device.height(), c.Smooth ? "bicubic" : "neighbor");
    ASSERT_FALSE(expected.isNull());
    const double psnr = Psnr(painted, expected);
    EXPECT_GE(psnr, 35.0);
    std::printf("view %dx%d at %.0fx: %dx%d, %.1f dB, converted in %lld us\n", c.Width, c.Height, dpr,
                device.width(), device.height(), psnr, static_cast<long long>(view.LastConversionMicroseconds()));
  }
  // The snapshot is the whole picture at its own size, whatever the window.
  const QImage full = view.Bitmap();
  EXPECT_EQ(full.size(), QSize(320, 180));
  EXPECT_GE(Psnr(full, FfmpegFrame(320, 180, "bicubic")), 35.0);
}

// Inside a window the picture is converted straight into the window's
// backing store, at the view's place there (as the screen shows it): the
// picture is ffmpeg's, and the window's own pixels beside and below the view
// stay its own, for a width that is not whole groups of 16 pixels too.
TEST_F(ViewScaling, PictureIsConvertedStraightIntoTheWindow) {
  QWidget window;
  window.resize(300, 180);
  QPalette green = window.palette();
  green.setColor(QPalette::Window, QColor(0, 200, 0));
  window.setPalette(green);
  window.setAutoFillBackground(true);
  auto* view = new TAVView(&window);
  view->setGeometry(10, 10, 250, 141); // the picture fills it: 320x180 fitted is 250x140.6
  window.show();
  TPausedOnFirstPicture play(*view);
  ASSERT_TRUE(ProcessEventsUntil([&] { return view->ShowsNativePicture(); }, 5000));
  ProcessEventsUntil([] { return false; }, 100); // painted
  EXPECT_TRUE(view->PaintedInPlace());
  const qreal dpr = window.devicePixelRatioF();
  // (The raster backing store's pixels, at the device's size.)
  const auto* store = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
  ASSERT_NE(store, nullptr);
  const QImage screen = store->convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), QSize(qRound(300 * dpr), qRound(180 * dpr)));
  const QRect device(qRound(10 * dpr), qRound(10 * dpr), qRound(250 * dpr), qRound(141 * dpr));
  const QImage expected = FfmpegFrame(device.width(), device.height(), "neighbor");
  ASSERT_FALSE(expected.isNull());
  EXPECT_GE(Psnr(screen.copy(device), expected), 35.0);
  int foreign = 0;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x)
      foreign += !device.contains(x, y) && screen.pixel(x, y) != qRgb(0, 200, 0);
  EXPECT_EQ(foreign, 0) << "pixels of the window's own changed";
  // A paint of part of the view (as when something over it goes away)
  // converts into the view's own image and copies that part.
  view->repaint(QRect(0, 0, 50, 50));
  EXPECT_FALSE(view->PaintedInPlace());
}

// A view that cannot convert turns the player back to RGBA pictures for
// everyone while it is registered: the window view then shows the RGBA image
// again, and native pictures once it is gone.
TEST_F(ViewScaling, APlainViewBringsBackRGBAPictures) {
  TAVView view;
  view.resize(160, 90);
  view.show();
  TAVPlayer player;
  view.SetPlayer(&player);
  player.SetLoop(true);
  player.OpenMovie(QString::fromStdString(ScalingFixture()), false, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.ShowsNativePicture(); }, 5000));
  {
    TAVPictureView plain;
    plain.SetPlayer(&player);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return !plain.Bitmap().isNull() && qAlpha(plain.Bitmap().pixel(160, 90)) == 255; }, 5000));
    EXPECT_FALSE(player.NativePictures());
    EXPECT_TRUE(ProcessEventsUntil([&] { return !view.ShowsNativePicture() && !view.Bitmap().isNull(); }, 2000));
    EXPECT_EQ(view.Bitmap().size(), QSize(320, 180));
    EXPECT_GE(Psnr(view.Bitmap(), plain.Bitmap()), 30.0) << "the same video";
  }
  // (A native picture handed over just before the switch may still come.)
  EXPECT_TRUE(ProcessEventsUntil([&] { return player.NativePictures() && view.ShowsNativePicture(); }, 5000));
  player.CloseMovie();
}

// A picture above the banding threshold is converted in two bands on two
// threads: the result is the one-pass conversion's, with no seam between
// the bands.
TEST_F(ViewScaling, BandsMatchOnePass) {
  AVFrame* source = AV.av_frame_alloc();
  source->format = AV_PIX_FMT_YUV420P;
  source->width = 2688;
  source->height = 1512;
  ASSERT_EQ(AV.av_frame_get_buffer(source, 0), 0);
  ASSERT_GT(static_cast<qint64>(source->width) * source->height, TPictureScaler::BandPixels);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < source->height >> (p ? 1 : 0); ++y)
      for (int x = 0; x < source->width >> (p ? 1 : 0); ++x)
        source->data[p][y * source->linesize[p] + x] = static_cast<uint8_t>(p == 0 ? (x + 3 * y) / 8 : (p == 1 ? x : y) / 4);
  QImage banded(1280, 720, QImage::Format_RGBA8888);
  TPictureScaler scaler;
  ASSERT_TRUE(scaler.Convert(source, banded, true));
  ASSERT_TRUE(scaler.Convert(source, banded, true)); // the contexts kept: the conversion alone
  QImage whole(1280, 720, QImage::Format_RGBA8888);
  SwsContext* sws = AV.sws_getContext(source->width, source->height, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_RGBA,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  uint8_t* dst[4] = {whole.bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(whole.bytesPerLine()), 0, 0, 0};
  AV.sws_scale(sws, source->data, source->linesize, 0, source->height, dst, dstStride);
  AV.sws_freeContext(sws);
  AV.av_frame_free(&source);
  EXPECT_GE(Psnr(banded, whole), 40.0);
  // The rows around the seam (row 360) differ no more than the rest.
  EXPECT_GE(Psnr(banded.copy(0, 356, 1280, 8), whole.copy(0, 356, 1280, 8)), 35.0);
  std::printf("banded 2688x1512 to 1280x720 in %lld us\n", static_cast<long long>(scaler.LastMicroseconds()));
}

namespace {

// A 4:2:0 picture of fine, irregular detail in all three planes, so that a
// sample taken from a neighbour of the right one shows.
AVFrame* DetailedFrame(int Width, int Height, AVPixelFormat Format) {
  AVFrame* frame = AV.av_frame_alloc();
  frame->format = Format;
  frame->width = Width;
  frame->height = Height;
  if (AV.av_frame_get_buffer(frame, 0) != 0) {
    AV.av_frame_free(&frame);
    return nullptr;
  }
  uint32_t seed = 12345;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (Width + 1) / 2 : Width, h = p ? (Height + 1) / 2 : Height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(16 + (seed >> 24) % 220);
      }
  }
  return frame;
}

// swscale's own nearest neighbour, in one pass, with the scaler's colours.
QImage SwsPoint(const AVFrame* Source, QSize Size, bool Full) {
  QImage image = SwscaleImage(Size.width(), Size.height(), QImage::Format_RGBA8888);
  SwsContext* sws = AV.sws_getContext(Source->width, Source->height, static_cast<AVPixelFormat>(Source->format),
                                      Size.width(), Size.height(), AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws)
    return QImage();
  AV.sws_setColorspaceDetails(sws, AV.sws_getCoefficients(SWS_CS_ITU709), Full ? 1 : 0,
                              AV.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  AV.sws_scale(sws, Source->data, Source->linesize, 0, Source->height, dst, dstStride);
  AV.sws_freeContext(sws);
  return image;
}

} // namespace

// Nearest-neighbour pictures are picked and converted without scaling: the
// result is swscale's one-pass SWS_POINT picture, in the screen's format
// (opaque 0xAARRGGBB, red and blue where they belong) as well as in RGBA;
// widths that are not whole groups of 16 pixels, odd heights, pictures stored
// bottom up, the two bands and swscale's own passes write nothing past the
// target's own bytes, and neither does the conversion into a window onto a
// larger image, whose rows go on past the target's.
TEST_F(ViewScaling, PickedNearestMatchesSwscalePoint) {
  struct TCase {
    const char* Name;
    int SrcWidth, SrcHeight, Width, Height;
    bool Full, Picked;
    bool BottomUp = false; // rows stored last first, with negative strides
  };
  const TCase cases[] = {
      {"down, whole groups of 16", 480, 270, 320, 180, false, true},
      {"down, width of 250", 320, 180, 250, 140, false, true},
      {"down, odd height", 320, 180, 250, 141, false, true},
      {"up, odd height", 320, 180, 642, 361, false, true},
      {"up by 1.5: centres on boundaries", 320, 180, 480, 270, false, true},
      {"full range", 320, 180, 250, 140, true, true},
      {"odd width: scaled by swscale", 320, 180, 251, 140, false, false},
      {"the source's size: converted by swscale", 320, 180, 320, 180, false, false},
      // (swscale's conversion at the same size writes whole groups of 16
      // pixels: 24 bytes past a row of 250)
      {"the source's size, width of 250: converted by swscale", 250, 140, 250, 140, false, false},
      {"two bands, odd height", 2688, 1512, 1000, 563, false, true},
      {"stored bottom up", 320, 180, 250, 141, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AVFrame* source = DetailedFrame(c.SrcWidth, c.SrcHeight, c.Full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
    ASSERT_NE(source, nullptr);
    source->colorspace = AVCOL_SPC_BT709;
    if (c.BottomUp)
      for (int p = 0; p < 3; ++p) {
        source->data[p] += static_cast<ptrdiff_t>((p ? (c.SrcHeight + 1) / 2 : c.SrcHeight) - 1) * source->linesize[p];
        source->linesize[p] = -source->linesize[p];
      }
    const QImage expected = SwsPoint(source, QSize(c.Width, c.Height), c.Full);
    ASSERT_FALSE(expected.isNull());
    QImage images[2];
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGBA8888}) {
      // Rows with no padding, over memory of our own with a guard after them.
      const qsizetype bytes = static_cast<qsizetype>(c.Width) * 4 * c.Height;
      std::vector<uchar> memory(static_cast<size_t>(bytes) + 256, 0xAB);
      QImage target(memory.data(), c.Width, c.Height, c.Width * 4, format);
      TPictureScaler scaler;
      ASSERT_TRUE(scaler.Convert(source, target, false));
      EXPECT_EQ(scaler.LastPicked(), c.Picked);
      ASSERT_EQ(target.constBits(), memory.data());
      EXPECT_EQ(std::vector<uchar>(memory.begin() + bytes, memory.end()), std::vector<uchar>(256, 0xAB));
      int transparent = 0;
      for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x)
          transparent += qAlpha(target.pixel(x, y)) != 255;
      EXPECT_EQ(transparent, 0);
      EXPECT_GE(Psnr(target, expected), 45.0) << format;
      images[format == QImage::Format_RGB32 ? 0 : 1] = target.copy();
    }
    {
      // The same picture straight into a window onto a larger image (as the
      // view converts into the screen's backing store): the same pixels, and
      // nothing written around them; nothing at all when the picking does
      // not take the picture.
      constexpr int margin = 9; // columns left and right, rows above and below
      QImage larger(c.Width + 2 * margin, c.Height + 2 * margin, QImage::Format_RGB32);
      larger.fill(0xFF123456);
      QImage window(larger.bits() + margin * larger.bytesPerLine() + margin * 4, c.Width, c.Height,
                    larger.bytesPerLine(), QImage::Format_RGB32);
      TPictureScaler scaler;
      EXPECT_EQ(scaler.ConvertExactly(source, window), c.Picked);
      if (c.Picked) {
        EXPECT_EQ(larger.copy(margin, margin, c.Width, c.Height), images[0]);
      }
      int touched = 0;
      for (int y = 0; y < larger.height(); ++y)
        for (int x = 0; x < larger.width(); ++x) {
          const bool inside = x >= margin && x < margin + c.Width && y >= margin && y < margin + c.Height;
          touched += (!inside || !c.Picked) && larger.pixel(x, y) != 0xFF123456;
        }
      EXPECT_EQ(touched, 0);
    }
    EXPECT_EQ(images[0].convertToFormat(QImage::Format_RGBA8888), images[1]) << "the same colours in both formats";
    AV.av_frame_free(&source);
  }
}

// The shuffled rows are the one-at-a-time ones, for shrinking and growing
// maps, and read nothing past the bytes they may (each source row is a heap
// block of its readable bytes alone, for the address sanitizer to watch).
TEST(SamplePicker, ShufflesPickWhatOneAtATimePicks) {
  struct TCase {
    int Source, Target, Readable, Group;
  };
  const TCase cases[] = {
      {1920, 1280, 1920, 8},  // 1080p in a 720p window
      {1920, 1280, 1984, 8},  // the same, a stride of its own
      {960, 640, 960, 8},     // its chroma
      {3840, 1280, 3840, 4},  // 4K in a 720p window
      {3840, 1920, 3840, 8},  // 4K full screen at 1080p
      {1280, 1920, 1280, 16}, // 720p full screen
      {250, 250, 250, 16},    // the same size
      {321, 100, 321, 4},     // by 3.2
      {1000, 100, 1000, 0},   // by ten: one at a time
      {20, 3, 20, 0},         // fewer than a group
      {17, 16, 17, 8},
  };
  uint32_t seed = 99;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Source) + " to " + std::to_string(c.Target) + ", " + std::to_string(c.Readable));
    TSamplePicker picker;
    picker.SetMap(TSamplePicker::NearestMap(c.Source, c.Target));
    ASSERT_EQ(picker.Map().size(), static_cast<size_t>(c.Target));
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) {
      EXPECT_EQ(picker.Group(), c.Group);
    }
#endif
    const auto source = std::make_unique<uint8_t[]>(static_cast<size_t>(c.Readable));
    for (int i = 0; i < c.Readable; ++i) {
      seed = seed * 1664525u + 1013904223u;
      source[static_cast<size_t>(i)] = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> shuffled(static_cast<size_t>(c.Target) + 16, 0xAB), plain(shuffled);
    picker.PickRow(source.get(), c.Readable, shuffled.data());
    picker.PickRowPlain(source.get(), plain.data());
    EXPECT_EQ(shuffled, plain);
    EXPECT_EQ(std::vector<uint8_t>(shuffled.begin() + c.Target, shuffled.end()), std::vector<uint8_t>(16, 0xAB));
    for (int x = 0; x < c.Target; ++x)
      ASSERT_EQ(plain[static_cast<size_t>(x)], source[static_cast<size_t>(picker.Map()[static_cast<size_t>(x)])]);
  }
}
