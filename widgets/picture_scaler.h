// TPictureScaler: converts a decoded picture into an RGBA image of any size
// in one swscale pass (format, colour matrix and scaling at once).
#pragma once

#include <QImage>

#include <memory>

struct AVFrame;
struct SwsContext;

class TPictureScaler {
public:
  TPictureScaler();
  ~TPictureScaler();
  TPictureScaler(const TPictureScaler&) = delete;
  TPictureScaler& operator=(const TPictureScaler&) = delete;

  // Converts Source into the whole of Target (Format_RGBA8888, opaque),
  // bicubic when Smooth, nearest-neighbour otherwise. A picture of more than
  // BandPixels is converted in two bands, the lower one on a second thread
  // (joined before this returns). False when swscale cannot convert it.
  bool Convert(const AVFrame* Source, QImage& Target, bool Smooth);
  // How long the last conversion took, in microseconds.
  qint64 LastMicroseconds() const { return FLastMicroseconds; }

  static constexpr qint64 BandPixels = 2560LL * 1440;

private:
  struct TBand;
  // The contexts of the bands, kept while the sizes and formats stay.
  std::unique_ptr<TBand> FBands[2];
  qint64 FLastMicroseconds = 0;
};
