// The video view: copying pictures into its image, its sizing, painting by
// wrap mode, its registration with a player, and the player's DrawVideo.
#include "widgets/av_view.h"
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr uint8_t FramePadding = 0xCD;
constexpr uint32_t ClearColor = 0xFF112233; // R 0x11, G 0x22, B 0x33, A 0xFF

struct TFrameDeleter {
  void operator()(AVFrame* f) const { AV.av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

// The pattern pixel (x, y): (x, y, high bits of both, 0x80); alpha 0x80 shows
// whether a copy made it opaque.
void PatternPixel(int x, int y, uint8_t* p) {
  p[0] = uint8_t(x);
  p[1] = uint8_t(y);
  p[2] = uint8_t(((x >> 8) << 4) | (y >> 8));
  p[3] = 0x80;
}

// An RGBA frame from the library's own allocator; the bytes between the
// width and the line size hold FramePadding.
TFramePtr MakeFrame(int Width, int Height, int Align) {
  TFramePtr frame(AV.av_frame_alloc());
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = Width;
  frame->height = Height;
  EXPECT_EQ(AV.av_frame_get_buffer(frame.get(), Align), 0);
  for (int y = 0; y < Height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < Width; ++x)
      PatternPixel(x, y, row + x * 4);
    std::fill(row + Width * 4, row + frame->linesize[0], FramePadding);
  }
  return frame;
}

// Turns a frame upside down in place of its header: rows are read bottom-up.
void MakeBottomUp(AVFrame* Frame) {
  Frame->data[0] += (Frame->height - 1) * Frame->linesize[0];
  Frame->linesize[0] = -Frame->linesize[0];
}

void RestoreTopDown(AVFrame* Frame) {
  Frame->linesize[0] = -Frame->linesize[0];
  Frame->data[0] -= (Frame->height - 1) * Frame->linesize[0];
}

std::vector<uint8_t> Bytes(const QImage& Image, int x, int y) {
  const uint8_t* p = Image.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> Expected(int x, int y) {
  std::vector<uint8_t> p(4);
  PatternPixel(x, y, p.data());
  return p;
}

const std::vector<uint8_t> Cleared{0x11, 0x22, 0x33, 0xFF};

// Checks an image that was cleared and then drawn: pixel (x, y) holds the
// source pattern of row SourceRow(y) for x < CopiedWidth and y < CopiedRows,
// and the clear colour elsewhere.
void ExpectDrawn(const QImage& Image, int CopiedWidth, int CopiedRows, const std::function<int(int)>& SourceRow) {
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const bool copied = x < CopiedWidth && y < CopiedRows;
      ASSERT_EQ(Bytes(Image, x, y), copied ? Expected(x, SourceRow(y)) : Cleared) << "pixel " << x << "," << y;
    }
}

class ViewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }
};

} // namespace

// --- copying pictures ------------------------------------------------------

TEST_F(ViewTest, DrawFrameCopiesWithinTheFrameAndTheImage) {
  struct TCase {
    const char* Name;
    int FrameWidth, FrameHeight, Align;
    int ViewWidth, ViewHeight; // given to SetVideoSize
    int CopiedWidth, CopiedRows;
    bool BottomUp;
  };
  const TCase cases[] = {
      // A 1366-wide video: views get AlignWidth(1366) = 1360 and each row
      // gives its first 1360 pixels.
      {"1366 wide video", 1366, 3, 32, AlignWidth(1366), 3, 1360, 3, false},
      // A 300-wide cover whose aligned width is 304 and whose line size
      // holds 304 pixels: the rows stop at the image's 300.
      {"300 wide cover", 300, 3, 64, 300, 3, 300, 3, false},
      // Same layout on both sides: the one-block copy.
      {"matching layout", 64, 4, 1, 64, 4, 64, 4, false},
      // Rows of the frame much longer than the image's rows.
      {"larger line size", 32, 4, 256, 32, 4, 32, 4, false},
      // An aligned width beyond the frame's line size: rows stop at it.
      {"narrow line size", 40, 2, 1, AlignWidth(40), 2, 40, 2, false},
      // More rows in the frame than in the image, and fewer.
      {"taller frame", 32, 8, 1, 32, 4, 32, 4, false},
      {"shorter frame", 32, 2, 1, 32, 4, 32, 2, false},
      // Rows stored bottom-up (negative line size).
      {"bottom-up frame", 48, 5, 1, 48, 5, 48, 5, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramePtr frame = MakeFrame(c.FrameWidth, c.FrameHeight, c.Align);
    if (c.BottomUp)
      MakeBottomUp(frame.get());
    TAVView view;
    view.SetVideoSize(c.ViewWidth, c.ViewHeight);
    view.ClearView(ClearColor);
    view.DrawFrame(frame.get());
    ASSERT_EQ(view.Bitmap().size(), QSize(c.ViewWidth, c.ViewHeight));
    const int lastRow = c.FrameHeight - 1;
    ExpectDrawn(view.Bitmap(), c.CopiedWidth, c.CopiedRows,
                [&](int y) { return c.BottomUp ? lastRow - y : y; });
    if (c.BottomUp)
      RestoreTopDown(frame.get());
  }
}

// A reference-counted picture of the image's size is shown from the frame's
// own buffer: the view holds the buffer until it lets the picture go, and
// writes to the view never reach the buffer.
TEST_F(ViewTest, SharedPictureIsHeldReadOnlyAndReleased) {
  TFramePtr source = MakeFrame(64, 4, 1);
  bool released = false;
  const auto share = [&] {
    TFramePtr frame(AV.av_frame_alloc());
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = 64;
    frame->height = 4;
    frame->data[0] = source->data[0];
    frame->linesize[0] = source->linesize[0];
    frame->buf[0] = AV.av_buffer_create(
        source->data[0], static_cast<size_t>(source->linesize[0]) * 4,
        [](void* Opaque, uint8_t*) { *static_cast<bool*>(Opaque) = true; }, &released, 0);
    released = false;
    return frame;
  };
  {
    TAVView view;
    view.SetVideoSize(64, 4);
    view.DrawFrame(share().get());
    EXPECT_FALSE(released);
    ExpectDrawn(view.Bitmap(), 64, 4, [](int y) { return y; });
    view.ClearView(ClearColor);
    EXPECT_TRUE(released);
    ExpectDrawn(view.Bitmap(), 0, 0, [](int y) { return y; });
    EXPECT_EQ(Bytes(QImage(source->data[0], 64, 4, source->linesize[0], QImage::Format_RGBA8888), 63, 3),
              Expected(63, 3));
    // A new picture, and then the view's end, let the last one go.
    view.DrawFrame(share().get());
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);
}

// A played picture without alpha that covers the whole view hides what lies
// beneath it, so nothing beneath is painted first. A see-through view, bars
// beside the picture, a cleared image, or pictures through the user's filters
// (which may bring alpha) have the parent painted beneath again.
TEST_F(ViewTest, CoveringOpaquePictureSkipsThePaintingBeneath) {
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "user filter" : "no filter");
    TAVPlayer player;
    if (filtered)
      player.SetVideoFilters("negate");
    TAVView view;
    view.resize(128, 96); // the fixture's 4:3
    view.show();
    view.SetPlayer(&player);
    int pictures = 0;
    player.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
    player.OpenMovie(QString::fromStdString(SmallVideoFixture()), false, true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pictures > 0; }, 3000));
    EXPECT_EQ(view.testAttribute(Qt::WA_OpaquePaintEvent), !filtered);
    if (!filtered) {
      view.SetOpacity(0.5);
      EXPECT_FALSE(view.testAttribute(Qt::WA_OpaquePaintEvent)) << "see-through";
      view.SetOpacity(1);
      EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
      view.resize(200, 96);
      EXPECT_FALSE(view.testAttribute(Qt::WA_OpaquePaintEvent)) << "bars beside the picture";
      view.SetWrapMode(wmStretch);
      EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
      view.SetWrapMode(wmCenter);
      EXPECT_FALSE(view.testAttribute(Qt::WA_OpaquePaintEvent));
      view.SetWrapMode(wmStretch);
      view.ClearView(0xFF000000);
      EXPECT_FALSE(view.testAttribute(Qt::WA_OpaquePaintEvent)) << "cleared";
    }
    player.CloseMovie();
  }
}

TEST_F(ViewTest, DrawFrameIntoNothingIsSkipped) {
  TFramePtr frame = MakeFrame(32, 4, 1);
  TAVView view;
  view.DrawFrame(frame.get()); // no size yet
  EXPECT_TRUE(view.Bitmap().isNull());
  view.DrawFrame(nullptr);
  view.SetVideoSize(32, 4);
  view.ClearView(ClearColor);
  frame->height = 0;
  view.DrawFrame(frame.get());
  ExpectDrawn(view.Bitmap(), 0, 0, [](int y) { return y; });
}

TEST_F(ViewTest, DrawFrameRequiresRGBMode) {
  TFramePtr frame = MakeFrame(16, 2, 1);
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  view.SetVideoSize(16, 2);
  view.DrawFrame(frame.get()); // RGB mode is the default
  player.SetRGBMode(false);
  try {
    view.DrawFrame(frame.get());
    ADD_FAILURE() << "no exception";
  } catch (const EAVError& e) {
    EXPECT_STREQ(e.what(), "TAVView only support RGB Mode");
  }
  QImage surface;
  EXPECT_THROW(player.DrawVideo(surface, frame.get()), EAVError);
}

TEST_F(ViewTest, SizeAndClear) {
  TAVView view;
  view.SetVideoSize(20, 10);
  ASSERT_EQ(view.Bitmap().size(), QSize(20, 10));
  EXPECT_EQ(view.Bitmap().format(), QImage::Format_RGBA8888);
  // The colour is 0xAARRGGBB; the image holds R, G, B, A.
  view.ClearView(0x80FF4010);
  EXPECT_EQ(Bytes(view.Bitmap(), 19, 9), (std::vector<uint8_t>{0xFF, 0x40, 0x10, 0x80}));
  // The same size keeps the picture, another size starts a new one.
  view.SetVideoSize(20, 10);
  EXPECT_EQ(Bytes(view.Bitmap(), 0, 0), (std::vector<uint8_t>{0xFF, 0x40, 0x10, 0x80}));
  view.SetVideoSize(8, 10);
  ASSERT_EQ(view.Bitmap().size(), QSize(8, 10));
  EXPECT_EQ(Bytes(view.Bitmap(), 0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  view.SetVideoSize(0, 0);
  EXPECT_TRUE(view.Bitmap().isNull());
  view.ClearView(0xFF000000); // nothing to fill
  EXPECT_TRUE(view.Bitmap().isNull());
}

TEST_F(ViewTest, DrawVideoGivesTheSurfaceTheRealSize) {
  TAVPlayer player;
  TFramePtr frame = MakeFrame(1366, 3, 32);
  QImage surface(5, 5, QImage::Format_ARGB32);
  player.DrawVideo(surface, frame.get());
  ASSERT_EQ(surface.size(), QSize(1366, 3));
  ASSERT_EQ(surface.format(), QImage::Format_RGBA8888);
  // The aligned width (1360) bounds the copy; the rest stays transparent.
  for (int y = 0; y < 3; ++y) {
    for (int x : {0, 700, 1359})
      ASSERT_EQ(Bytes(surface, x, y), Expected(x, y)) << x << "," << y;
    for (int x = 1360; x < 1366; ++x)
      ASSERT_EQ(Bytes(surface, x, y), (std::vector<uint8_t>{0, 0, 0, 0})) << x << "," << y;
  }
  // A surface of the right size is drawn in place.
  TFramePtr second = MakeFrame(1366, 3, 32);
  second->data[0][0] = 0x77;
  const uint8_t* before = surface.constBits();
  player.DrawVideo(surface, second.get());
  EXPECT_EQ(surface.constBits(), before);
  EXPECT_EQ(surface.constBits()[0], 0x77);

  // A 300-wide picture (aligned 304, line size of 304 pixels) into a
  // surface over memory of our own: the rows stop at 300 pixels, and nothing
  // is written past the surface's last row.
  TFramePtr cover = MakeFrame(300, 2, 64);
  ASSERT_EQ(cover->linesize[0], 304 * 4);
  std::vector<uint8_t> memory(300 * 4 * 2 + 64, 0xAB);
  QImage own(memory.data(), 300, 2, 300 * 4, QImage::Format_RGBA8888);
  player.DrawVideo(own, cover.get());
  ASSERT_EQ(own.constBits(), memory.data());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 300; ++x)
      ASSERT_EQ(Bytes(own, x, y), Expected(x, y)) << x << "," << y;
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 300 * 4 * 2, memory.end()), std::vector<uint8_t>(64, 0xAB));
}

// --- fitting and painting ----------------------------------------------------

TEST(ViewFit, FitPictureRect) {
  struct TCase {
    const char* Name;
    AVRational Sar;
    QRectF Picture, Control, Expected;
  };
  const TCase cases[] = {
      // 4:3 samples stored as 720x576: 1.333 * 720 / 576 = 1.667 wide per high.
      {"sar 4:3, width limits", {4, 3}, {0, 0, 720, 576}, {0, 0, 800, 600}, {0, 60, 800, 480}},
      {"sar 4:3, height limits", {4, 3}, {0, 0, 720, 576}, {0, 0, 1200, 400}, {267, 0, 666, 400}},
      {"sar 4:3, offset control", {4, 3}, {0, 0, 720, 576}, {10, 20, 1000, 1000}, {10, 220, 1000, 600}},
      // A sar of 0 (unknown) counts as 1:1; so does an invalid one.
      {"sar 0", {0, 1}, {0, 0, 720, 576}, {0, 0, 800, 600}, {25, 0, 750, 600}},
      {"sar negative", {-4, 3}, {0, 0, 720, 576}, {0, 0, 800, 600}, {25, 0, 750, 600}},
      {"sar over 0", {4, 0}, {0, 0, 720, 576}, {0, 0, 800, 600}, {25, 0, 750, 600}},
      // Width rounded half to even, then made even: 101 * 1.5 = 151.5 -> 152.
      {"rounding", {1, 1}, {0, 0, 30, 20}, {0, 0, 400, 101}, {124, 0, 152, 101}},
      // Width limits and the height is made even: 99 / 1.5 = 66.
      {"even height", {1, 1}, {0, 0, 30, 20}, {0, 0, 99, 400}, {0, 167, 99, 66}},
      // An empty control leaves the picture where it was.
      {"empty control", {4, 3}, {3, 4, 720, 576}, {0, 0, 0, 600}, {3, 4, 720, 576}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QRectF r = FitPictureRect(c.Sar, c.Picture, c.Control);
    EXPECT_EQ(r, c.Expected) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  const QRectF r = FitPictureRect({4, 3}, {0, 0, 720, 576}, {0, 0, 800, 600});
  EXPECT_NEAR(r.width() / r.height(), 4.0 / 3 * 720 / 576, 0.01);
}

namespace {

const QColor Background(0, 0, 255);
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);

// A 40x30 view over a 10x10 picture, red with a green top-left 5x5 quadrant,
// rendered over a blue background.
QImage RenderView(TAVView& view) {
  view.resize(40, 30);
  view.SetVideoSize(10, 10);
  view.ClearView(0xFFFF0000);
  TFramePtr frame(AV.av_frame_alloc());
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = 10;
  frame->height = 10;
  EXPECT_EQ(AV.av_frame_get_buffer(frame.get(), 1), 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
      const bool green = x < 5 && y < 5;
      p[0] = green ? 0 : 255;
      p[1] = green ? 255 : 0;
      p[2] = 0;
      p[3] = 255;
    }
  view.DrawFrame(frame.get());
  QImage out(40, 30, QImage::Format_ARGB32);
  out.fill(Background);
  view.render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
  return out;
}

} // namespace

TEST_F(ViewTest, PaintByWrapMode) {
  struct TProbe {
    int x, y;
    QColor Color;
  };
  struct TCase {
    const char* Name;
    TAVWrapMode Mode;
    std::vector<TProbe> Probes;
  };
  const TCase cases[] = {
      {"original", wmOriginal, {{2, 2, Green}, {7, 7, Red}, {12, 2, Background}, {2, 12, Background}}},
      // 10x10 in 40x30 at 1:1: a 30x30 square at x 5.
      {"fit", wmFit, {{2, 15, Background}, {7, 2, Green}, {18, 13, Green}, {25, 20, Red}, {37, 15, Background}}},
      {"stretch", wmStretch, {{1, 1, Green}, {18, 13, Green}, {22, 13, Red}, {38, 28, Red}}},
      // Copies at 0, 10, 20, 30 across and 0, 10, 20 down.
      {"tile", wmTile, {{2, 2, Green}, {12, 12, Green}, {17, 17, Red}, {32, 22, Green}, {38, 28, Red}}},
      // The picture's own size in the middle: x 15..25, y 10..20.
      {"center", wmCenter, {{17, 12, Green}, {22, 17, Red}, {12, 12, Background}, {20, 8, Background}, {20, 22, Background}}},
      {"place", wmPlace, {{2, 2, Background}, {20, 15, Background}, {38, 28, Background}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAVView view;
    EXPECT_EQ(view.WrapMode(), wmFit);
    view.SetWrapMode(c.Mode);
    const QImage out = RenderView(view);
    for (const TProbe& p : c.Probes)
      EXPECT_EQ(out.pixelColor(p.x, p.y), p.Color) << "at " << p.x << "," << p.y;
  }
}

TEST_F(ViewTest, PaintWithOpacityAndWithoutAPicture) {
  TAVView view;
  EXPECT_TRUE(view.NoInterpolation());
  view.SetWrapMode(wmStretch);
  view.SetOpacity(0.5);
  const QImage half = RenderView(view);
  const QColor c = half.pixelColor(38, 28); // red over blue
  EXPECT_NEAR(c.red(), 128, 2);
  EXPECT_NEAR(c.blue(), 127, 2);

  TAVView empty;
  empty.resize(40, 30);
  QImage out(40, 30, QImage::Format_ARGB32);
  out.fill(Background);
  empty.render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
  EXPECT_EQ(out.pixelColor(20, 15), Background);
}

// --- the player -----------------------------------------------------------------

TEST_F(ViewTest, PlayerSetterMovesTheRegistration) {
  TAVPlayer first, second;
  const QImage cover40(40, 30, QImage::Format_RGBA8888);
  const QImage cover50(50, 20, QImage::Format_RGBA8888);
  const QImage cover60(60, 10, QImage::Format_RGBA8888);
  TAVView view;
  view.SetPlayer(&first);
  EXPECT_EQ(view.Player(), &first);
  first.SetCoverImage(cover40);
  EXPECT_EQ(view.Bitmap().size(), QSize(40, 30));

  view.SetPlayer(&second);
  first.SetCoverImage(cover50); // no longer registered there
  EXPECT_EQ(view.Bitmap().size(), QSize(40, 30));
  second.SetCoverImage(cover60);
  EXPECT_EQ(view.Bitmap().size(), QSize(60, 10));

  view.SetPlayer(&second); // the same player: registered once only
  view.SetPlayer(nullptr);
  second.SetCoverImage(cover40);
  EXPECT_EQ(view.Bitmap().size(), QSize(60, 10));

  // A view destroyed first leaves its player's list.
  {
    TAVView gone;
    gone.SetPlayer(&first);
  }
  first.SetCoverImage(cover60);
}

TEST_F(ViewTest, ViewOutlivesItsPlayer) {
  TFramePtr frame = MakeFrame(32, 4, 1);
  TAVView view;
  auto* player = new TAVPlayer;
  view.SetPlayer(player);
  view.SetVideoSize(32, 4);
  view.ClearView(ClearColor);
  view.DrawFrame(frame.get());
  delete player;
  EXPECT_EQ(view.Player(), nullptr);
  // The last picture stays, and the view keeps working as a plain image.
  ExpectDrawn(view.Bitmap(), 32, 4, [](int y) { return y; });
  view.ClearView(ClearColor);
  view.DrawFrame(frame.get());
  ExpectDrawn(view.Bitmap(), 32, 4, [](int y) { return y; });
  // And it still paints (an opaque picture, so that the pixel is exact).
  SetOpaque(frame->data[0], 32, 4, frame->linesize[0]);
  view.DrawFrame(frame.get());
  view.SetWrapMode(wmOriginal);
  view.resize(32, 4);
  QImage out(32, 4, QImage::Format_ARGB32);
  out.fill(Qt::black);
  view.render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
  EXPECT_EQ(out.pixelColor(20, 2), QColor(20, 2, 0));

  TAVPlayer next;
  view.SetPlayer(&next);
  EXPECT_EQ(view.Player(), &next);
}
