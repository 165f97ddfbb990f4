// TPictureScaler: converts a decoded picture into a 32-bit image of any
// size (format, colour matrix and scaling at once).
#pragma once

#include "widgets/sample_picker.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;
struct AVPixFmtDescriptor;
struct SwsContext;

class TPictureScaler {
public:
  TPictureScaler();
  ~TPictureScaler();
  TPictureScaler(const TPictureScaler&) = delete;
  TPictureScaler& operator=(const TPictureScaler&) = delete;

  // Converts Source into the whole of Target: Format_RGBA8888 (bytes R, G,
  // B, A), or Format_RGB32 / Format_ARGB32 (0xAARRGGBB words, what the
  // screen's backing store holds, so that painting it is a plain copy); a
  // source without alpha gives opaque pixels. Bicubic when Smooth,
  // nearest-neighbour otherwise. A picture of more than BandPixels is
  // converted in two bands, the lower one on a second thread (joined before
  // this returns). False when swscale cannot convert it.
  //
  // Nearest-neighbour pictures in 8-bit 4:2:0, into an even width and
  // another size than the source's, are not scaled by swscale, whose
  // scaling costs several times its conversion at the same size: each
  // target pixel's samples are picked from the source planes into a 4:2:2
  // picture of the target's size (a chroma row per target row, as
  // swscale's own nearest neighbour samples them), which swscale then
  // converts without scaling.
  bool Convert(const AVFrame* Source, QImage& Target, bool Smooth);
  // The nearest-neighbour Convert of a picture the picking takes, into
  // Target's own pixels and nothing past them: Target may be a window onto
  // a larger image whose rows go on beyond its width (the screen's backing
  // store, where the picture is shown, so that it is not copied there once
  // more). False, with nothing written, for any other picture, a target
  // narrower than MinExactWidth, or when swscale cannot convert it.
  bool ConvertExactly(const AVFrame* Source, QImage& Target);
  // How long the last conversion took, in microseconds.
  qint64 LastMicroseconds() const { return FLastMicroseconds; }
  // Whether the last conversion picked samples rather than scaling.
  bool LastPicked() const { return FLastPicked; }

  static constexpr qint64 BandPixels = 2560LL * 1440;
  static constexpr int MinExactWidth = 32;

private:
  struct TContext;
  struct TBand;
  // The source's samples nearest to each target pixel, in 4:2:2 planes of
  // the target's size with one row more, where a last odd row is copied so
  // that it converts as a pair. The maps give the source column and row of
  // each target column and row, for luma ([0]) and chroma ([1]).
  struct TPicked {
    int SrcWidth = 0, SrcHeight = 0, Width = 0, Height = 0;
    TSamplePicker Columns[2]; // [0] luma, [1] chroma
    std::vector<int> Rows[2];
    std::vector<uint8_t> Planes[3];
    int Strides[3] = {};
  };
  void PreparePicked(const AVFrame* Source, int Width, int Height);
  // The bands, made at the first conversion.
  void MakeBands();
  // Picking, then swscale's conversion, into Target, whose rows swscale may
  // write whole unless Exact.
  bool ConvertPicked(const AVFrame* Source, QImage& Target, int DstFormat, bool Large, bool Exact);
  // The swscale pass into Target, whose rows swscale may write whole.
  bool ConvertScaled(const AVFrame* Source, const AVPixFmtDescriptor* Desc, QImage& Target, int DstFormat, bool Smooth,
                     bool Large);
  // Written by both bands during a conversion, each in its own rows, and
  // read by nobody else; sized before the second band starts.
  TPicked FPicked;
  // The contexts of the bands, kept while the sizes and formats stay.
  std::unique_ptr<TBand> FBands[2];
  // Rows padded for swscale, for a target whose rows are not.
  QImage FScratch;
  qint64 FLastMicroseconds = 0;
  bool FLastPicked = false;
};
