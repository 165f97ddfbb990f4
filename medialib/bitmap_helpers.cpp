/*
 * Moves 4-byte RGBA pixels between raw buffers, decoded frames and QImage memory, and makes images
 * padded for swscale. Copies into an image map it through MapForWriting, clip the rows to its
 * height, then use one memcpy when the layouts agree and CopyRows when they differ. CopyRows and
 * TTargetBinding call through AV, so the loader must have bound avutil before they are reached.
 * TAVBitmap adds size rules on top of the two buffer copies.
 */
#include "medialib/bitmap_helpers.h"

#include "medialib/av_api.h"
#include "medialib/av_error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The image's pixels for writing, in the RGBA byte order; null when the image
// cannot be mapped. An image of another format is converted first, so that
// its rows hold 4 bytes per pixel in the expected order.
uint8_t* MapForWriting(QImage& Image) {
  if (Image.isNull())
    return nullptr;
  if (Image.format() != QImage::Format_RGBA8888)
    Image.convertTo(QImage::Format_RGBA8888);
  // bits() detaches an image that shares its pixels, so other QImage copies keep theirs.
  // Converting and detaching can replace the memory, so callers read bytesPerLine after this call.
  return Image.bits();
}

// Copies Height rows of Width RGBA pixels between two pitched planes.
void CopyRows(uint8_t* Dst, int DstPitch, const uint8_t* Src, int SrcPitch, int Width, int Height) {
  uint8_t* dst[4] = {Dst, nullptr, nullptr, nullptr};
  int dstLines[4] = {DstPitch, 0, 0, 0};
  const uint8_t* src[4] = {Src, nullptr, nullptr, nullptr};
  const int srcLines[4] = {SrcPitch, 0, 0, 0};
  AV.av_image_copy(dst, dstLines, src, srcLines, AV_PIX_FMT_RGBA, Width, Height);
}

// Points a frame header at an image's memory for the length of a copy.
class TTargetBinding {
public:
  TTargetBinding(AVFrame* Target, uint8_t* Bits, int Pitch, int Width, int Height) : FTarget(Target) {
    if (!FTarget)
      return;
    AV.av_image_fill_arrays(FTarget->data, FTarget->linesize, Bits, AV_PIX_FMT_RGBA, Width, Height, 1);
    // The call above assumed rows of Width * 4 bytes; the image's real pitch may be larger.
    FTarget->linesize[0] = Pitch;
    FTarget->width = Width;
    FTarget->height = Height;
    FTarget->format = AV_PIX_FMT_RGBA;
  }
  // Runs on the early return in CopyFrameToImage too, so the frame does not keep pointers into
  // memory it does not own. Nothing is freed, and width, height and format stay set.
  ~TTargetBinding() {
    if (!FTarget)
      return;
    std::fill(std::begin(FTarget->data), std::end(FTarget->data), nullptr);
    std::fill(std::begin(FTarget->linesize), std::end(FTarget->linesize), 0);
  }
  TTargetBinding(const TTargetBinding&) = delete;
  TTargetBinding& operator=(const TTargetBinding&) = delete;

private:
  AVFrame* FTarget;
};

} // namespace

void CopyBufferToBitmap(const void* Buffer, QImage& Bitmap, int Width, int Height) {
  if (!Buffer || Width <= 0 || Height <= 0)
    return;
  uint8_t* bits = MapForWriting(Bitmap);
  if (!bits)
    return;
  const int pitch = static_cast<int>(Bitmap.bytesPerLine());
  const int srcPitch = Width * 4;
  const int rows = std::min(Height, Bitmap.height());
  const auto* src = static_cast<const uint8_t*>(Buffer);
  // A raw row of 100 pixels is 400 bytes; an image of that width from SwscaleImage has a pitch of
  // 448 and is copied row by row.
  if (pitch == srcPitch)
    std::memcpy(bits, src, static_cast<size_t>(rows) * static_cast<size_t>(pitch));
  else
    CopyRows(bits, pitch, src, srcPitch, std::min(Width, Bitmap.width()), rows);
}

void CopyBitmapToBuffer(void* Buffer, const QImage& Bitmap, int Width, int Height) {
  if (!Buffer || Width <= 0 || Height <= 0 || Bitmap.isNull())
    return;
  // Another format is read through an RGBA copy.
  const QImage rgba = Bitmap.format() == QImage::Format_RGBA8888
                          ? Bitmap
                          : Bitmap.convertToFormat(QImage::Format_RGBA8888);
  const uint8_t* bits = rgba.constBits();
  const int pitch = static_cast<int>(rgba.bytesPerLine());
  const int dstPitch = Width * 4;
  const int rows = std::min(Height, rgba.height());
  auto* dst = static_cast<uint8_t*>(Buffer);
  if (pitch == dstPitch)
    std::memcpy(dst, bits, static_cast<size_t>(rows) * static_cast<size_t>(pitch));
  else
    CopyRows(dst, dstPitch, bits, pitch, std::min(Width, rgba.width()), rows);
}

void SetOpaque(uint8_t* Buffer, int Width, int Height, int Stride) {
  if (!Buffer || Width <= 0 || Height <= 0)
    return;
  // With a negative stride the first row lies highest: Stride -16 and Height 3 start at Buffer +
  // 32, then step down to 16 and 0.
  uint8_t* row = Stride >= 0 ? Buffer : Buffer + -static_cast<ptrdiff_t>(Stride) * (Height - 1);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x)
      row[x * 4 + 3] = 255;
    row += Stride;
  }
}

int CopyFrameToImage(const AVFrame* Frame, QImage& Image, int AlignedWidth, int Height, bool MakeOpaque,
                     AVFrame* Target) {
  if (!Frame || !Frame->data[0] || AlignedWidth <= 0)
    return 0;
  uint8_t* bits = MapForWriting(Image);
  if (!bits)
    return 0;
  const int rows = std::min({Height, Frame->height, Image.height()});
  if (rows <= 0)
    return 0;
  const int pitch = static_cast<int>(Image.bytesPerLine());
  const int lineSize = Frame->linesize[0];
  TTargetBinding binding(Target, bits, pitch, AlignedWidth, rows);

  int rowWidth;
  if (pitch == lineSize && Image.width() == AlignedWidth && pitch == AlignedWidth * 4) {
    // Same layout on both sides: one block.
    rowWidth = AlignedWidth;
    std::memcpy(bits, Frame->data[0], static_cast<size_t>(rows) * static_cast<size_t>(pitch));
  } else {
    // A negative linesize (rows stored bottom-up) ends up here, as it cannot equal the pitch; abs
    // gives its length, while CopyRows steps by the signed value. With linesize 448, AlignedWidth
    // 112 and an image 100 wide, 100 pixels are copied.
    rowWidth = std::min({std::abs(lineSize) / 4, AlignedWidth, Image.width()});
    if (rowWidth <= 0)
      return 0;
    CopyRows(bits, pitch, Frame->data[0], lineSize, rowWidth, rows);
  }
  if (MakeOpaque)
    SetOpaque(bits, rowWidth, rows, pitch);
  return rowWidth;
}

void TAVBitmap::CopyDataFromBitmap(const QImage& ABitmap) {
  if (ABitmap.width() != FVideoWidth)
    throw EAVError("Bitmap Width incorrect");
  if (ABitmap.height() != FVideoHeight)
    throw EAVError("Bitmap Height incorrect");
  CopyBitmapToBuffer(FBuffer, ABitmap, FVideoWidth, FVideoHeight);
}

void TAVBitmap::CopyDataToBitmap(QImage& ABitmap) {
  if (ABitmap.width() != FVideoWidth || ABitmap.height() != FVideoHeight) {
    // The image takes the buffer's size; its old pixels are not kept.
    if (FVideoWidth > 0 && FVideoHeight > 0) {
      ABitmap = QImage(FVideoWidth, FVideoHeight, QImage::Format_RGBA8888);
      // A new QImage has undefined pixels, and they would stay so if FBuffer is null, since the
      // copy below then does nothing.
      ABitmap.fill(Qt::transparent);
    } else {
      ABitmap = QImage();
    }
  }
  CopyBufferToBitmap(FBuffer, ABitmap, FVideoWidth, FVideoHeight);
}

QImage SwscaleImage(int Width, int Height, QImage::Format Format) {
  if (Width <= 0 || Height <= 0)
    return {};
  // Rounds up to a multiple of 64: 100 pixels need 400 bytes, and (400 + 63) & ~63 is 448.
  const qsizetype stride = (static_cast<qsizetype>(Width) * 4 + SwscaleRowAlignment - 1) & ~(SwscaleRowAlignment - 1);
  // aligned_alloc wants a size that is a multiple of the alignment, which the padded stride
  // ensures.
  void* data = std::aligned_alloc(SwscaleRowAlignment, static_cast<size_t>(stride) * static_cast<size_t>(Height));
  if (!data)
    return {};
  // The image owns the block: Qt calls the lambda when the last copy sharing it goes away. The
  // pixels start undefined.
  return QImage(static_cast<uchar*>(data), Width, Height, stride, Format, [](void* Data) { std::free(Data); }, data);
}

bool SwscaleWritable(const QImage& Image) {
  // A plain image 100 pixels wide has a pitch of 400 and fails, as 400 % 64 is 16; one 112 wide
  // has 448 and passes.
  return !Image.isNull() && Image.depth() == 32 && Image.bytesPerLine() % SwscaleRowAlignment == 0;
}

