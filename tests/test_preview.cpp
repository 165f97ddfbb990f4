// TAVPreview: opening, stepping and seeking against fixtures with known
// picture times, and painting by wrap mode, margins, opacity and
// interpolation on a picture of known colours.
#include "widgets/av_preview.h"
#include "tests/fixtures.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const QColor Sentinel(10, 20, 30);

// 20x16 in four 10x8 quadrants: red, green / blue, white.
std::string QuadrantFixture() {
  return MakeFixture("quadrants.png",
                     "-filter_complex \"color=c=0xFF0000:s=10x8[a];color=c=0x00FF00:s=10x8[b];"
                     "color=c=0x0000FF:s=10x8[c];color=c=0xFFFFFF:s=10x8[d];"
                     "[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,format=rgb24\" -frames:v 1");
}

// 25 frames per second for 2 s; a key frame at the start only, so every seek
// decodes forward from it. The hue turns 20 degrees a picture, so that
// neighbouring pictures differ clearly.
std::string SteppingFixture(bool BFrames) {
  return MakeFixture(BFrames ? "steps_bframes.mp4" : "steps.mp4",
                     std::string("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v libx264 -preset ultrafast "
                                 "-vf hue=h=t*500 -pix_fmt yuv420p -g 250 ") +
                         (BFrames ? "-bf 2 -x264-params b-adapt=0:b-pyramid=0" : "-bf 0"));
}

// The ffmpeg tool's own decode of the picture at Seconds, as RGBA.
QImage ToolPictureAt(const std::string& File, double Seconds, int Width, int Height) {
  const std::string out = FixtureDir() + "/tool_picture.rgba";
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", Seconds);
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + File + "' -ss " + ss +
                          " -frames:v 1 -f rawvideo -pix_fmt rgba '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() != static_cast<size_t>(Width) * Height * 4)
    return {};
  QImage image(Width, Height, QImage::Format_RGBA8888);
  std::memcpy(image.bits(), bytes.data(), bytes.size());
  return image;
}

// A preview that counts its bitmap changes and keeps its messages.
class TProbePreview : public TAVPreview {
public:
  TProbePreview() {
    OnActive = [this](TAVPreview*) { ++Actives; };
    OnError = [this](TAVPreview*) { ++Errors; };
    OnMessage = [this](TAVPreview*, const QString& Text) { Messages << Text; };
  }
  bool Open(const std::string& File) {
    SetInputFile(QString::fromStdString(File));
    SetActive(true);
    return Active();
  }
  int Changes = 0, Actives = 0, Errors = 0;
  QStringList Messages;

protected:
  void DoBitmapChanged() override {
    ++Changes;
    TAVPreview::DoBitmapChanged();
  }
};

QImage Render(TAVPreview& Preview, int Width, int Height) {
  Preview.resize(Width, Height);
  QImage out(Width, Height, QImage::Format_ARGB32);
  out.fill(Sentinel);
  Preview.render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
  return out;
}

} // namespace

TEST(Preview, OpenShowsTheFirstPictureAndRaisesOnActive) {
  TProbePreview preview;
  ASSERT_TRUE(preview.Open(QuadrantFixture()));
  EXPECT_EQ(preview.Actives, 1);
  EXPECT_EQ(preview.Errors, 0);
  EXPECT_EQ(preview.Bitmap().size(), QSize(20, 16));
  EXPECT_EQ(preview.Bitmap().pixelColor(2, 2), QColor(255, 0, 0));
  EXPECT_EQ(preview.Bitmap().pixelColor(17, 13), QColor(255, 255, 255));
  EXPECT_DOUBLE_EQ(preview.timestamp(), 0.0);

  // A new file name closes the open one; Active opens it again.
  preview.SetInputFile(QString::fromStdString(SteppingFixture(false)));
  EXPECT_FALSE(preview.Active());
  EXPECT_TRUE(preview.Bitmap().isNull());
  preview.SetActive(true);
  EXPECT_TRUE(preview.Active());
  EXPECT_EQ(preview.Bitmap().size(), QSize(64, 48));
  EXPECT_NEAR(preview.Duration(), 2.0, 0.05);
  preview.SetActive(false);
  EXPECT_FALSE(preview.Active());
}

TEST(Preview, InputsThatShowNoPictureRaiseOnError) {
  const std::string corrupt = FixtureDir() + "/corrupt.mp4";
  {
    std::ofstream out(corrupt, std::ios::binary);
    for (int i = 0; i < 4096; ++i)
      out.put(static_cast<char>((i * 7919) ^ (i >> 3)));
  }
  // An MP4 whose video data is overwritten: it opens but no picture decodes.
  const std::string source = SteppingFixture(false);
  const std::string broken = FixtureDir() + "/broken_video.h264";
  MakeFixture("broken_source.h264", "-i '" + source + "' -c copy -bsf:v h264_mp4toannexb -f h264");
  {
    std::ifstream in(FixtureDir() + "/broken_source.h264", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Keep the parameter sets at the start, wreck every slice after them.
    for (size_t i = 64; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(0xFF);
    std::ofstream out(broken, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct {
    const char* Name;
    std::string File;
  } cases[] = {
      {"audio only", MakeFixture("tone.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac")},
      {"missing", FixtureDir() + "/no_such_file.mp4"},
      {"corrupt", corrupt},
      {"no decodable picture", broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TProbePreview preview;
    EXPECT_FALSE(preview.Open(c.File));
    EXPECT_EQ(preview.Errors, 1);
    EXPECT_EQ(preview.Actives, 0);
    EXPECT_TRUE(preview.Bitmap().isNull());
    EXPECT_EQ(Render(preview, 20, 20).pixelColor(10, 10), Sentinel);
  }
}

TEST(Preview, DesignModeRefusesToOpen) {
  TProbePreview preview;
  preview.SetDesignMode(true);
  EXPECT_FALSE(preview.Open(QuadrantFixture()));
  EXPECT_EQ(preview.Messages, QStringList{"You can only set active=true at runtime!"});
  EXPECT_EQ(preview.Actives + preview.Errors, 0);
  // Its outline is drawn.
  EXPECT_NE(Render(preview, 20, 20).pixelColor(0, 10), Sentinel);
}

// Stepping gives the pictures in display order with their own times, also
// when B-frames make the decoder hand pictures out in another order than the
// packets come.
TEST(Preview, NextFrameStepsInDisplayOrder) {
  for (const bool bframes : {false, true}) {
    SCOPED_TRACE(bframes ? "B-frames" : "no B-frames");
    TProbePreview preview;
    ASSERT_TRUE(preview.Open(SteppingFixture(bframes)));
    EXPECT_NEAR(preview.timestamp(), 0.0, 1e-6);
    for (int i = 1; i <= 12; ++i) {
      preview.NextFrame();
      EXPECT_NEAR(preview.timestamp(), i * 0.04, 1e-6) << "step " << i;
    }
    EXPECT_LT(MeanPixelDifference(preview.Bitmap(), ToolPictureAt(SteppingFixture(bframes), 0.48, 64, 48)), 3.0);
  }
}

TEST(Preview, SeeksShowThePictureAtTheTime) {
  for (const bool bframes : {false, true}) {
    SCOPED_TRACE(bframes ? "B-frames" : "no B-frames");
    const std::string file = SteppingFixture(bframes);
    TProbePreview preview;
    ASSERT_TRUE(preview.Open(file));

    // A time: decoded forward from the key frame at 0 to the time.
    for (const double t : {1.0, 0.52, 1.64}) {
      preview.SetTimestamp(t);
      EXPECT_NEAR(preview.timestamp(), t, 1e-6);
      const QImage tool = ToolPictureAt(file, t, 64, 48);
      EXPECT_LT(MeanPixelDifference(preview.Bitmap(), tool), 3.0) << "at " << t;
      // The neighbouring picture differs clearly, so the check tells them apart.
      EXPECT_GT(MeanPixelDifference(preview.Bitmap(), ToolPictureAt(file, t + 0.04, 64, 48)), 3.0) << "at " << t;
    }

    // The same time again changes nothing.
    const int changes = preview.Changes;
    preview.SetTimestamp(preview.timestamp());
    EXPECT_EQ(preview.Changes, changes);

    // Past the end: a message, and the picture stays.
    preview.SetTimestamp(5.0);
    EXPECT_EQ(preview.Messages, QStringList{"timestamp can not be large than stream duration!"});
    EXPECT_NEAR(preview.timestamp(), 1.64, 1e-6);
    EXPECT_EQ(preview.Changes, changes);

    // Frame numbers: 0 is the first picture also after moving on; one past
    // the last stops at the last.
    preview.SeekToFrame(30);
    EXPECT_NEAR(preview.timestamp(), 1.2, 1e-6);
    preview.SeekToFrame(0);
    EXPECT_NEAR(preview.timestamp(), 0.0, 1e-6);
    EXPECT_LT(MeanPixelDifference(preview.Bitmap(), ToolPictureAt(file, 0.0, 64, 48)), 3.0);
    preview.SeekToFrame(1000);
    EXPECT_NEAR(preview.timestamp(), 1.96, 1e-6);
    // At the end of the input the last picture and time stay.
    preview.NextFrame();
    EXPECT_NEAR(preview.timestamp(), 1.96, 1e-6);
    EXPECT_LT(MeanPixelDifference(preview.Bitmap(), ToolPictureAt(file, 1.96, 64, 48)), 3.0);
  }
}

TEST(Preview, InputStartingLaterShowsItsStart) {
  TProbePreview preview;
  ASSERT_TRUE(preview.Open(MakeFixture("start2.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                                                     "-c:v libx264 -preset ultrafast -g 250 -bf 0 "
                                                     "-output_ts_offset 2")));
  EXPECT_NEAR(preview.timestamp(), 2.0, 0.001);
  // Times are on the input's clock: the same value again does nothing, and
  // frame numbers count from the start.
  const int changes = preview.Changes;
  preview.SetTimestamp(preview.timestamp());
  EXPECT_EQ(preview.Changes, changes);
  preview.SeekToFrame(10);
  EXPECT_NEAR(preview.timestamp(), 2.4, 0.001);
  preview.SetTimestamp(3.0);
  EXPECT_NEAR(preview.timestamp(), 3.0, 0.001);
  EXPECT_TRUE(preview.Messages.isEmpty());
}

TEST(Preview, PaintByWrapMode) {
  const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), white(255, 255, 255);
  struct TProbe {
    int x, y;
    QColor Color;
  };
  struct TCase {
    const char* Name;
    TAVWrapMode Mode;
    QSize Control;
    std::vector<TProbe> Probes;
  };
  // The picture is 20x16 (quadrants of 10x8).
  const TCase cases[] = {
      {"original", wmOriginal, {60, 40}, {{2, 2, red}, {12, 2, green}, {2, 10, blue}, {19, 15, white}, {25, 5, Sentinel}}},
      {"original clipped", wmOriginal, {12, 10}, {{2, 2, red}, {11, 9, white}}},
      // A picture that fits keeps its size, centred: x 20..40, y 12..28.
      {"fit smaller", wmFit, {60, 40}, {{19, 20, Sentinel}, {21, 13, red}, {39, 13, green}, {21, 27, blue},
                                         {39, 27, white}, {41, 20, Sentinel}, {30, 11, Sentinel}}},
      // A larger one is scaled down by the larger ratio (2 across): 10x8 at y 1.
      {"fit larger", wmFit, {10, 10}, {{1, 0, Sentinel}, {1, 2, red}, {8, 2, green}, {1, 7, blue}, {8, 8, white},
                                        {5, 9, Sentinel}}},
      {"stretch", wmStretch, {60, 40}, {{2, 2, red}, {57, 2, green}, {2, 37, blue}, {57, 37, white}}},
      // Copies at 0, 20, 40 across and 0, 16, 32 down, clipped at the edge.
      {"tile", wmTile, {50, 40}, {{2, 2, red}, {22, 2, red}, {42, 18, red}, {32, 2, green}, {32, 28, white}, {49, 39, red},
                                   {2, 34, red}}},
      {"center", wmCenter, {60, 40}, {{30, 20, Sentinel}, {2, 2, Sentinel}}},
      {"place", wmPlace, {60, 40}, {{30, 20, Sentinel}, {2, 2, Sentinel}}},
  };
  TProbePreview preview;
  ASSERT_TRUE(preview.Open(QuadrantFixture()));
  EXPECT_EQ(preview.WrapMode(), wmFit);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    preview.SetWrapMode(c.Mode);
    const QImage out = Render(preview, c.Control.width(), c.Control.height());
    for (const TProbe& p : c.Probes)
      EXPECT_EQ(out.pixelColor(p.x, p.y), p.Color) << "at " << p.x << "," << p.y;
  }
}

TEST(Preview, PaintInNinePartsWithOpacityAndInterpolation) {
  TProbePreview preview;
  ASSERT_TRUE(preview.Open(QuadrantFixture()));

  // Margins of 4: the corners keep their 4x4 size, edges and centre stretch.
  preview.SetBitmapMargins(QMargins(4, 4, 4, 4));
  preview.SetWrapMode(wmCenter); // margins draw whatever the mode
  QImage out = Render(preview, 60, 40);
  EXPECT_EQ(out.pixelColor(3, 3), QColor(255, 0, 0));
  EXPECT_EQ(out.pixelColor(56, 3), QColor(0, 255, 0));
  EXPECT_EQ(out.pixelColor(3, 36), QColor(0, 0, 255));
  EXPECT_EQ(out.pixelColor(56, 36), QColor(255, 255, 255));
  // Edges: the top edge's left half (red) spreads from x 4 to about 30.
  EXPECT_EQ(out.pixelColor(20, 2), QColor(255, 0, 0));
  EXPECT_EQ(out.pixelColor(40, 2), QColor(0, 255, 0));
  EXPECT_EQ(out.pixelColor(2, 30), QColor(0, 0, 255));
  preview.SetBitmapMargins(QMargins());

  // Opacity: half of red over the background.
  preview.SetWrapMode(wmStretch);
  preview.SetOpacity(0.5);
  out = Render(preview, 60, 40);
  const QColor half = out.pixelColor(5, 5);
  EXPECT_NEAR(half.red(), (255 + Sentinel.red()) / 2, 2);
  EXPECT_NEAR(half.green(), Sentinel.green() / 2, 2);
  preview.SetOpacity(1);

  // Interpolation: stretched 3x, the red/green border blends unless it is
  // disabled.
  auto blended = [&] {
    const QImage img = Render(preview, 60, 40);
    int count = 0;
    for (int x = 0; x < 60; ++x) {
      const QColor c = img.pixelColor(x, 5);
      count += c != QColor(255, 0, 0) && c != QColor(0, 255, 0);
    }
    return count;
  };
  EXPECT_FALSE(preview.DisableInterpolation());
  EXPECT_GT(blended(), 0);
  preview.SetDisableInterpolation(true);
  EXPECT_EQ(blended(), 0);
}
