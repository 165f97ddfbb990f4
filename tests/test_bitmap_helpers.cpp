// Pixel copies between raw RGBA buffers and images, the opaque-alpha pass,
// and TAVBitmap.
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// None of the pattern's bytes reach this value at the sizes used here, so a pixel written into the
// padding shows up as a changed byte.
constexpr uint8_t Padding = 0xEE;

// A raw Width x Height buffer whose pixel (x, y) is (x, y, x + y, 0x40 + x).
std::vector<uint8_t> PatternBuffer(int Width, int Height) {
  // The cast comes first so that the product is computed in size_t and not in int.
  std::vector<uint8_t> buf(static_cast<size_t>(Width) * Height * 4);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      uint8_t* p = &buf[(static_cast<size_t>(y) * Width + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x + y);
      // Alpha starts at 0x40, so it is never 255 at these widths and differs from the other
      // channels: a copy that drops alpha or swaps it with a colour fails the comparison.
      p[3] = uint8_t(0x40 + x);
    }
  return buf;
}

const uint8_t* PixelAt(const uint8_t* Bits, int Pitch, int x, int y) { return Bits + y * Pitch + x * 4; }

// Pitch counts bytes, not pixels. An ASSERT that fails in here leaves only this helper; the
// calling test goes on.
void ExpectPattern(const uint8_t* Bits, int Pitch, int Width, int Height) {
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint8_t* p = PixelAt(Bits, Pitch, x, y);
      ASSERT_EQ(p[0], uint8_t(x)) << x << "," << y;
      ASSERT_EQ(p[1], uint8_t(y)) << x << "," << y;
      ASSERT_EQ(p[2], uint8_t(x + y)) << x << "," << y;
      ASSERT_EQ(p[3], uint8_t(0x40 + x)) << x << "," << y;
    }
}

class BitmapHelpers : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }
};

// An image over memory of our own, with a row pitch larger than its width.
struct TPaddedImage {
  // The members are initialised in the order of their declaration, and Image needs both Pitch and
  // Memory, so that order must stay. Image only borrows the bytes: Memory must not be resized or
  // moved while it is in use. For 6 pixels and 12 extra bytes the pitch is 36.
  TPaddedImage(int Width, int Height, int ExtraBytes)
      : Pitch(Width * 4 + ExtraBytes), Memory(static_cast<size_t>(Pitch) * Height, Padding),
        Image(Memory.data(), Width, Height, Pitch, QImage::Format_RGBA8888) {}
  int Pitch;
  std::vector<uint8_t> Memory;
  QImage Image;
};

} // namespace

TEST_F(BitmapHelpers, BufferToImageWithMatchingPitch) {
  const auto buf = PatternBuffer(7, 5);
  QImage image(7, 5, QImage::Format_RGBA8888);
  // Opaque black matches no pixel of the pattern, since its alpha is 255, so a pixel that was not
  // copied is noticed.
  image.fill(Qt::black);
  CopyBufferToBitmap(buf.data(), image, 7, 5);
  ExpectPattern(image.constBits(), image.bytesPerLine(), 7, 5);
}

TEST_F(BitmapHelpers, LargerImagePitchPlacesRowsAndKeepsThePadding) {
  const auto buf = PatternBuffer(6, 4);
  TPaddedImage padded(6, 4, 12);
  CopyBufferToBitmap(buf.data(), padded.Image, 6, 4);
  // A QImage that detaches moves to memory of its own; the checks on Memory below would then look
  // at bytes the copy never reached.
  ASSERT_EQ(padded.Image.constBits(), padded.Memory.data()) << "the image was not written in place";
  ExpectPattern(padded.Memory.data(), padded.Pitch, 6, 4);
  for (int y = 0; y < 4; ++y)
    for (int i = 6 * 4; i < padded.Pitch; ++i)
      ASSERT_EQ(padded.Memory[y * padded.Pitch + i], Padding) << "row " << y << " byte " << i;

  // And back: the raw buffer receives the rows without the padding.
  std::vector<uint8_t> back(buf.size(), 0);
  CopyBitmapToBuffer(back.data(), padded.Image, 6, 4);
  EXPECT_EQ(back, buf);
}

TEST_F(BitmapHelpers, ImageToBufferWithMatchingPitch) {
  const auto buf = PatternBuffer(9, 3);
  QImage image(9, 3, QImage::Format_RGBA8888);
  // One block copy is enough because a row of 9 pixels takes 36 bytes, a multiple of the 4 bytes
  // QImage aligns rows to, so there are no gaps.
  std::memcpy(image.bits(), buf.data(), buf.size());
  std::vector<uint8_t> out(buf.size(), 0);
  CopyBitmapToBuffer(out.data(), image, 9, 3);
  EXPECT_EQ(out, buf);
}

TEST_F(BitmapHelpers, ImageOfAnotherFormatIsReadInRGBAOrder) {
  // This format keeps a pixel as one 32-bit number, on a little-endian machine as the bytes B, G,
  // R, A. Copying the bytes unconverted would give 30, 20, 10 for the first pixel.
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixelColor(0, 0, QColor(10, 20, 30, 255));
  image.setPixelColor(1, 0, QColor(200, 100, 50, 255));
  std::vector<uint8_t> out(8, 0);
  CopyBitmapToBuffer(out.data(), image, 2, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 20, 30, 255, 200, 100, 50, 255}));
}

TEST_F(BitmapHelpers, NullImageIsLeftAloneAndTheBufferUntouched) {
  const auto buf = PatternBuffer(4, 4);
  QImage none;
  CopyBufferToBitmap(buf.data(), none, 4, 4);
  EXPECT_TRUE(none.isNull());
  std::vector<uint8_t> out(buf.size(), 0x5A);
  CopyBitmapToBuffer(out.data(), QImage(), 4, 4);
  EXPECT_EQ(out, std::vector<uint8_t>(buf.size(), 0x5A));
}

TEST_F(BitmapHelpers, ImageSmallerThanTheBufferTakesOnlyWhatFits) {
  // A 6x5 buffer into a 4x3 image: neither the rows nor the last row may
  // run past the image.
  const auto buf = PatternBuffer(6, 5);
  QImage image(4, 3, QImage::Format_RGBA8888);
  CopyBufferToBitmap(buf.data(), image, 6, 5);
  // The source index steps by the buffer's 6 pixels per row, not by the image's 4: pixel (1, 2) is
  // read at byte (2 * 6 + 1) * 4 = 52.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      ASSERT_EQ(std::memcmp(image.constScanLine(y) + x * 4, &buf[(y * 6 + x) * 4], 4), 0) << x << "," << y;
}

TEST_F(BitmapHelpers, SetOpaqueWithNegativeStrideTouchesTheSameBytes) {
  // Three rows of 5 pixels; the first 3 pixels of each row are made opaque.
  struct TCase {
    int Width, Height, PitchPixels;
  };
  for (const TCase c : {TCase{3, 3, 5}, TCase{5, 1, 5}, TCase{1, 4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " pitch " << c.PitchPixels);
    const int stride = c.PitchPixels * 4;
    std::vector<uint8_t> up(static_cast<size_t>(stride) * c.Height, 0x11);
    std::vector<uint8_t> down = up;
    SetOpaque(up.data(), c.Width, c.Height, stride);
    // The pointer is still the start of the buffer, not its last row, so stepping backwards from
    // it would leave the buffer.
    SetOpaque(down.data(), c.Width, c.Height, -stride);
    EXPECT_EQ(up, down);
    for (int y = 0; y < c.Height; ++y)
      for (int i = 0; i < stride; ++i) {
        // With width 3 and a stride of 20, bytes 3, 7 and 11 of a row become 255, while 15 and 19
        // keep 0x11.
        const bool alpha = i % 4 == 3 && i / 4 < c.Width;
        ASSERT_EQ(up[y * stride + i], alpha ? 255 : 0x11) << "row " << y << " byte " << i;
      }
  }
}

TEST_F(BitmapHelpers, TAVBitmapRefusesAnImageOfAnotherSizeWidthFirst) {
  auto buf = PatternBuffer(8, 6);
  TAVBitmap bitmap(buf.data(), 8, 6);
  struct TCase {
    int Width, Height;
    const char* Message;
  };
  // In the 9x7 case both sides are wrong, and the message tells that the width is compared first.
  // The 0x0 case stands for a null image.
  for (const TCase c : {TCase{9, 7, "Bitmap Width incorrect"}, TCase{7, 6, "Bitmap Width incorrect"},
                        TCase{8, 7, "Bitmap Height incorrect"}, TCase{0, 0, "Bitmap Width incorrect"}}) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
    QImage image = c.Width ? QImage(c.Width, c.Height, QImage::Format_RGBA8888) : QImage();
    try {
      bitmap.CopyDataFromBitmap(image);
      ADD_FAILURE() << "no exception";
    } catch (const EAVError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  EXPECT_EQ(buf, PatternBuffer(8, 6)) << "a refused copy wrote into the buffer";

  // The right size copies the image into the buffer.
  QImage image(8, 6, QImage::Format_RGBA8888);
  image.fill(QColor(1, 2, 3, 4));
  bitmap.CopyDataFromBitmap(image);
  for (size_t i = 0; i < buf.size(); i += 4)
    ASSERT_EQ(std::vector<uint8_t>(buf.begin() + i, buf.begin() + i + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(BitmapHelpers, TAVBitmapGivesTheImageItsSizeBeforeCopying) {
  auto buf = PatternBuffer(8, 6);
  TAVBitmap bitmap(buf.data(), 8, 6);
  // In turn: both sides wrong, only the height wrong, a null image, and the right size in another
  // format, which must be replaced too.
  for (QImage image : {QImage(3, 2, QImage::Format_RGBA8888), QImage(8, 2, QImage::Format_RGBA8888),
                       QImage(), QImage(8, 6, QImage::Format_ARGB32)}) {
    SCOPED_TRACE(testing::Message() << image.width() << "x" << image.height());
    bitmap.CopyDataToBitmap(image);
    ASSERT_EQ(image.size(), QSize(8, 6));
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    ExpectPattern(image.constBits(), image.bytesPerLine(), 8, 6);
  }
}
