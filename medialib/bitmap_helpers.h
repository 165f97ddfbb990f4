// Pixel copies between the media libraries' picture buffers and images.
//
// Pixels are 4 bytes each in the libraries' packed RGBA order (R, G, B, A;
// AV_PIX_FMT_RGBA), which is QImage::Format_RGBA8888, so a picture reaches an
// image with one copy. A raw picture buffer has no padding (pitch Width * 4);
// an image has its own pitch (bytesPerLine), which may be larger. A null
// image cannot be mapped: the copies then do nothing.
#pragma once

#include <QImage>

#include <cstdint>

struct AVFrame;

// Copies a Width x Height raw buffer into Bitmap, which should already have
// that size. Rows and columns that the bitmap lacks are left out.
void CopyBufferToBitmap(const void* Buffer, QImage& Bitmap, int Width, int Height);

// Copies Bitmap into a Width x Height raw buffer. Rows and columns that the
// bitmap lacks are left untouched in the buffer.
void CopyBitmapToBuffer(void* Buffer, const QImage& Bitmap, int Width, int Height);

// Sets the alpha byte of each of Width pixels in each of Height rows to 255.
// Stride is the byte distance between rows; when it is negative the rows are
// stored bottom-up and Buffer points at the lowest address of the block.
void SetOpaque(uint8_t* Buffer, int Width, int Height, int Stride);

// Copies the first plane of an RGBA frame into Image for a picture whose
// announced (aligned) width is AlignedWidth. Rows: Height, at most the
// image's and the frame's. Row width: the smallest of |linesize| / 4,
// AlignedWidth and the image's width. One block copy when the layouts match,
// row by row otherwise; the image's row padding is never written. With
// MakeOpaque the copied pixels get alpha 255. When Target is given, its
// planes describe the image's memory during the copy (and are cleared
// afterwards). Returns the copied row width in pixels (0 when nothing was
// copied); the copied rows are min(Height, frame height, image height).
int CopyFrameToImage(const AVFrame* Frame, QImage& Image, int AlignedWidth, int Height,
                     bool MakeOpaque = false, AVFrame* Target = nullptr);

// Binds a raw picture buffer of fixed size (not owned) to images.
class TAVBitmap {
public:
  TAVBitmap(void* ABuf, int VideoWidth, int VideoHeight)
      : FBuffer(ABuf), FVideoWidth(VideoWidth), FVideoHeight(VideoHeight) {}

  // Image to buffer; raises EAVError "Bitmap Width incorrect" or "Bitmap
  // Height incorrect" (width tested first) when the image has another size.
  void CopyDataFromBitmap(const QImage& ABitmap);
  // Buffer to image; the image takes the buffer's size first.
  void CopyDataToBitmap(QImage& ABitmap);

  void* Buffer() const { return FBuffer; }
  int VideoWidth() const { return FVideoWidth; }
  int VideoHeight() const { return FVideoHeight; }

private:
  void* FBuffer;
  int FVideoWidth;
  int FVideoHeight;
};

// A screen region followed by the screen capture input: its size in screen
// points and the position of its top-left corner.
class TAVCapture {
public:
  virtual ~TAVCapture() = default;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual int GetXOffset() = 0;
  virtual int GetYOffset() = 0;
};

// swscale's packed 32-bit output writes each row in whole groups of 16
// pixels, past the end of a row whose width is not a multiple of 16 (up to
// 60 bytes, also past the end of the last row): its target rows must be
// padded to a multiple of 64 bytes. SwscaleImage makes a Width x Height
// image of a 32-bit Format whose rows are (Format_RGBA8888, Format_RGB32,
// ...); null when Width or Height is not positive or there is no memory.
inline constexpr qsizetype SwscaleRowAlignment = 64;
QImage SwscaleImage(int Width, int Height, QImage::Format Format);
// Whether swscale may write Image's rows whole: 32-bit rows padded so.
bool SwscaleWritable(const QImage& Image);

