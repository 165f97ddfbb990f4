#include "widgets/picture_scaler.h"

#include "medialib/av_api.h"
#include "medialib/bitmap_helpers.h"
#include "widgets/sample_picker.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct TSwsFree {
  void operator()(SwsContext* Context) const { AV.sws_freeContext(Context); }
};
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;

// The swscale matrix of a picture's colour space; BT.601 when it names none.
int SwsMatrix(AVColorSpace Space) {
  switch (Space) {
  case AVCOL_SPC_BT709:
    return SWS_CS_ITU709;
  case AVCOL_SPC_FCC:
    return SWS_CS_FCC;
  case AVCOL_SPC_SMPTE240M:
    return SWS_CS_SMPTE240M;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL:
    return SWS_CS_BT2020;
  default:
    return SWS_CS_DEFAULT;
  }
}

bool FullRange(const AVFrame* Source) {
  const auto format = static_cast<AVPixelFormat>(Source->format);
  return Source->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// The swscale format that lays pixels out as Format does, or none.
AVPixelFormat SwsTarget(QImage::Format Format) {
  switch (Format) {
  case QImage::Format_RGBA8888:
    return AV_PIX_FMT_RGBA;
  case QImage::Format_RGB32:
  case QImage::Format_ARGB32:
    return AV_PIX_FMT_RGB32; // 0xAARRGGBB in native byte order
  default:
    return AV_PIX_FMT_NONE;
  }
}

// The pictures whose samples are picked rather than scaled: 8-bit 4:2:0 in
// three planes, into a target of even width (swscale's own nearest
// neighbour places the chroma of an odd width otherwise).
bool Pickable(int Format, int Width) {
  return (Format == AV_PIX_FMT_YUV420P || Format == AV_PIX_FMT_YUVJ420P) && Width % 2 == 0;
}

// Whether Source is converted in two bands.
bool Large(const AVFrame* Source) {
  return static_cast<qint64>(Source->width) * Source->height > TPictureScaler::BandPixels;
}

// Whether a nearest-neighbour picture of Source at Width x Height is picked
// (at the source's own size swscale converts without scaling already).
bool Picks(const AVFrame* Source, int Width, int Height) {
  return Pickable(Source->format, Width) && (Width != Source->width || Height != Source->height);
}

// Picks rows [Top, Top + Count) of a plane of SourceRows rows, each SourceWidth
// samples: each target row from its source row (a copy of the row above when
// both have the same one).
void PickRows(const uint8_t* Source, int SourceStride, int SourceWidth, int SourceRows, uint8_t* Target,
              int TargetStride, const TSamplePicker& Columns, const std::vector<int>& Rows, int Top, int Count) {
  const size_t count = Columns.Map().size();
  const int stride = std::abs(SourceStride);
  for (int y = Top; y < Top + Count; ++y) {
    uint8_t* const row = Target + static_cast<ptrdiff_t>(y) * TargetStride;
    const int from = Rows[static_cast<size_t>(y)];
    if (y > Top && from == Rows[static_cast<size_t>(y - 1)]) {
      std::memcpy(row, row - TargetStride, count);
      continue;
    }
    // The source picture comes from another thread's cache or from memory:
    // the next row is fetched while this one is picked.
    if (y + 1 < Top + Count) {
      const uint8_t* next = Source + static_cast<ptrdiff_t>(Rows[static_cast<size_t>(y + 1)]) * SourceStride;
      for (int x = 0; x < SourceWidth; x += 64)
        __builtin_prefetch(next + x);
    }
    // A row's stride is its own but for the row last in memory, which may
    // end with its samples (rows of another stride, or cropped, in a tight
    // buffer): the last row, or the first of a picture stored bottom up.
    const bool lastInMemory = SourceStride >= 0 ? from + 1 == SourceRows : from == 0;
    Columns.PickRow(Source + static_cast<ptrdiff_t>(from) * SourceStride, lastInMemory ? SourceWidth : stride, row);
  }
}

int Align64(int Value) { return (Value + 63) & ~63; }

} // namespace

// One swscale context, kept while its sizes, formats and colours stay.
struct TPictureScaler::TContext {
  TSwsPtr Context;
  int SrcWidth = 0, SrcHeight = 0, SrcFormat = -1, DstWidth = 0, DstHeight = 0, DstFormat = -1, Flags = 0,
      Matrix = 0;
  bool Full = false;

  // Makes (or keeps) the context; false when swscale has none.
  bool Prepare(int ASrcWidth, int ASrcHeight, AVPixelFormat ASrcFormat, int ADstWidth, int ADstHeight,
               AVPixelFormat ADstFormat, int AFlags, int AMatrix, bool AFull) {
    if (Context && SrcWidth == ASrcWidth && SrcHeight == ASrcHeight && SrcFormat == ASrcFormat &&
        DstWidth == ADstWidth && DstHeight == ADstHeight && DstFormat == ADstFormat && Flags == AFlags &&
        Matrix == AMatrix && Full == AFull)
      return true;
    Context.reset(AV.sws_getContext(ASrcWidth, ASrcHeight, ASrcFormat, ADstWidth, ADstHeight, ADstFormat, AFlags,
                                    nullptr, nullptr, nullptr));
    if (!Context)
      return false;
    AV.sws_setColorspaceDetails(Context.get(), AV.sws_getCoefficients(AMatrix), AFull ? 1 : 0,
                                AV.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    SrcWidth = ASrcWidth;
    SrcHeight = ASrcHeight;
    SrcFormat = ASrcFormat;
    DstWidth = ADstWidth;
    DstHeight = ADstHeight;
    DstFormat = ADstFormat;
    Flags = AFlags;
    Matrix = AMatrix;
    Full = AFull;
    return true;
  }

  // Converts SrcHeight rows of the planes into Target.
  void Run(const uint8_t* const Planes[4], const int Strides[4], uchar* Target, qsizetype Stride) const {
    uint8_t* const dst[4] = {Target, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {static_cast<int>(Stride), 0, 0, 0};
    AV.sws_scale(Context.get(), Planes, Strides, 0, SrcHeight, dst, dstStrides);
  }
};

// One horizontal band of the target, with contexts of its own so that two
// bands can run at once.
struct TPictureScaler::TBand {
  // Scaling: rows of the source into rows of the target.
  TContext Scaled;
  // Picking: the band's rows of the picked planes into the same rows of the
  // target, an even number of them; Tail converts a last odd row as a pair
  // (with its copy) into TailPixels, whose first row is kept. Rows converts
  // the first Direct columns: all of them into rows padded for swscale;
  // into exact rows, whose ends swscale must not write past, whole groups of
  // 16, while Columns converts the last 16 (the width is even, so they start
  // at a chroma sample) into ColumnPixels, whose columns from Direct on are
  // copied.
  TContext Rows, Tail, Columns;
  std::vector<uchar> TailPixels, ColumnPixels;
  qsizetype TailStride = 0, ColumnStride = 0;
  int Direct = 0, ColumnStart = 0;

  bool PrepareScaled(const AVFrame* Source, int SrcRows, int Width, int Height, AVPixelFormat DstFormat,
                     int Flags) {
    return Scaled.Prepare(Source->width, SrcRows, static_cast<AVPixelFormat>(Source->format), Width, Height,
                          DstFormat, Flags, SwsMatrix(Source->colorspace), FullRange(Source));
  }

  // Scales the source from row Top (Scaled.SrcHeight rows) into Target from
  // DstTop (Target's rows are already its own: nothing detaches here).
  void RunScaled(const AVFrame* Source, int Top, uchar* Target, qsizetype Stride, int DstTop) const {
    const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Source->format));
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < 4 && Source->data[p]; ++p) {
      const bool chroma = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && (p == 1 || p == 2);
      const int row = chroma ? Top >> desc->log2_chroma_h : Top;
      planes[p] = Source->data[p] + static_cast<ptrdiff_t>(row) * Source->linesize[p];
      strides[p] = Source->linesize[p];
    }
    Scaled.Run(planes, strides, Target + static_cast<ptrdiff_t>(DstTop) * Stride, Stride);
  }

  // The contexts for a band of Count target rows (Width at least
  // MinExactWidth when Exact).
  bool PreparePicked(const AVFrame* Source, int Width, int Count, AVPixelFormat DstFormat, bool Exact) {
    const int matrix = SwsMatrix(Source->colorspace);
    const bool full = FullRange(Source);
    const int even = Count & ~1;
    Direct = Exact ? Width & ~15 : Width;
    ColumnStart = Direct < Width ? Width - 16 : Width;
    if (even > 0 && !Rows.Prepare(Direct, even, AV_PIX_FMT_YUV422P, Direct, even, DstFormat, SWS_POINT, matrix, full))
      return false;
    if (even > 0 && ColumnStart < Width) {
      const int columns = Width - ColumnStart;
      if (!Columns.Prepare(columns, even, AV_PIX_FMT_YUV422P, columns, even, DstFormat, SWS_POINT, matrix, full))
        return false;
      ColumnStride = Align64(columns * 4);
      ColumnPixels.resize(static_cast<size_t>(ColumnStride) * static_cast<size_t>(even));
    }
    TailStride = static_cast<qsizetype>((Width + 15) & ~15) * 4;
    if (Count & 1) {
      if (!Tail.Prepare(Width, 2, AV_PIX_FMT_YUV422P, Width, 2, DstFormat, SWS_POINT, matrix, full))
        return false;
      TailPixels.resize(static_cast<size_t>(TailStride) * 2);
    }
    return true;
  }

  // Picks the samples of Count target rows from row Top (even) and converts
  // them into the same rows of Target.
  void RunPicked(const AVFrame* Source, TPicked& Picked, int Top, int Count, uchar* Target, qsizetype Stride) {
    for (int p = 0; p < 3; ++p)
      PickRows(Source->data[p], Source->linesize[p], p ? (Source->width + 1) / 2 : Source->width,
               p ? (Source->height + 1) / 2 : Source->height, Picked.Planes[p].data(), Picked.Strides[p],
               Picked.Columns[p ? 1 : 0], Picked.Rows[p ? 1 : 0], Top, Count);
    const auto planesAt = [&Picked](int Row, const uint8_t* (&Planes)[4]) {
      for (int p = 0; p < 3; ++p)
        Planes[p] = Picked.Planes[p].data() + static_cast<ptrdiff_t>(Row) * Picked.Strides[p];
      Planes[3] = nullptr;
    };
    const int strides[4] = {Picked.Strides[0], Picked.Strides[1], Picked.Strides[2], 0};
    const uint8_t* planes[4];
    const int even = Count & ~1;
    const size_t bytes = static_cast<size_t>(Picked.Width) * 4;
    if (even > 0) {
      planesAt(Top, planes);
      Rows.Run(planes, strides, Target + static_cast<ptrdiff_t>(Top) * Stride, Stride);
      if (ColumnStart < Picked.Width) {
        const uint8_t* const columns[4] = {planes[0] + ColumnStart, planes[1] + ColumnStart / 2,
                                           planes[2] + ColumnStart / 2, nullptr};
        Columns.Run(columns, strides, ColumnPixels.data(), ColumnStride);
        const size_t skip = static_cast<size_t>(Direct - ColumnStart) * 4;
        const size_t rest = static_cast<size_t>(Picked.Width - Direct) * 4;
        for (int y = 0; y < even; ++y)
          std::memcpy(Target + static_cast<ptrdiff_t>(Top + y) * Stride + static_cast<ptrdiff_t>(Direct) * 4,
                      ColumnPixels.data() + static_cast<ptrdiff_t>(y) * ColumnStride + skip, rest);
      }
    }
    if (Count & 1) {
      const int last = Top + even;
      for (int p = 0; p < 3; ++p) {
        uint8_t* const row = Picked.Planes[p].data() + static_cast<ptrdiff_t>(last) * Picked.Strides[p];
        std::memcpy(row + Picked.Strides[p], row, static_cast<size_t>(Picked.Strides[p]));
      }
      planesAt(last, planes);
      Tail.Run(planes, strides, TailPixels.data(), TailStride);
      std::memcpy(Target + static_cast<ptrdiff_t>(last) * Stride, TailPixels.data(), bytes);
    }
  }
};

TPictureScaler::TPictureScaler() = default;
TPictureScaler::~TPictureScaler() = default;

void TPictureScaler::PreparePicked(const AVFrame* Source, int Width, int Height) {
  TPicked& picked = FPicked;
  if (picked.SrcWidth == Source->width && picked.SrcHeight == Source->height && picked.Width == Width &&
      picked.Height == Height)
    return;
  picked.SrcWidth = Source->width;
  picked.SrcHeight = Source->height;
  picked.Width = Width;
  picked.Height = Height;
  const int chromaWidth = Width / 2;
  picked.Columns[0].SetMap(TSamplePicker::NearestMap(Source->width, Width));
  picked.Rows[0] = TSamplePicker::NearestMap(Source->height, Height);
  picked.Columns[1].SetMap(TSamplePicker::NearestMap((Source->width + 1) / 2, chromaWidth));
  picked.Rows[1] = TSamplePicker::NearestMap((Source->height + 1) / 2, Height);
  // Rows padded to 64 bytes, and 64 bytes after the last: swscale may read
  // a little past a row's end.
  picked.Strides[0] = Align64(Width);
  picked.Strides[1] = picked.Strides[2] = Align64(chromaWidth);
  for (int p = 0; p < 3; ++p)
    picked.Planes[p].assign(static_cast<size_t>(picked.Strides[p]) * static_cast<size_t>(Height + 1) + 64, p ? 128 : 0);
}

bool TPictureScaler::Convert(const AVFrame* Source, QImage& Target, bool Smooth) {
  QElapsedTimer timer;
  timer.start();
  const AVPixFmtDescriptor* desc =
      Source ? AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Source->format)) : nullptr;
  const AVPixelFormat dstFormat = SwsTarget(Target.format());
  if (!desc || Source->width <= 0 || Source->height <= 0 || Target.isNull() || dstFormat == AV_PIX_FMT_NONE)
    return false;
  MakeBands();
  const int width = Target.width(), height = Target.height();
  const bool large = Large(Source);
  // swscale writes whole groups of 16 pixels, past the end of a row of
  // another width: into a target whose rows are not padded for it, both
  // ways convert into rows that are, copied from there.
  QImage* out = &Target;
  if (!SwscaleWritable(Target)) {
    if (FScratch.size() != Target.size() || FScratch.format() != Target.format())
      FScratch = SwscaleImage(width, height, Target.format());
    if (FScratch.isNull())
      return false;
    out = &FScratch;
  }
  const bool picked = !Smooth && Picks(Source, width, height);
  FLastPicked = picked;
  if (picked ? !ConvertPicked(Source, *out, dstFormat, large, false)
             : !ConvertScaled(Source, desc, *out, dstFormat, Smooth, large))
    return false;
  if (out != &Target) {
    uchar* bits = Target.bits(); // detaches once, here, on this thread
    for (int y = 0; y < height; ++y)
      std::memcpy(bits + y * Target.bytesPerLine(), FScratch.constScanLine(y), static_cast<size_t>(width) * 4);
  }
  FLastMicroseconds = timer.nsecsElapsed() / 1000;
  return true;
}

bool TPictureScaler::ConvertExactly(const AVFrame* Source, QImage& Target) {
  QElapsedTimer timer;
  timer.start();
  const AVPixelFormat dstFormat = SwsTarget(Target.format());
  const int width = Target.width(), height = Target.height();
  if (!Source || Source->width <= 0 || Source->height <= 0 || dstFormat == AV_PIX_FMT_NONE ||
      width < MinExactWidth || height <= 0 || !Picks(Source, width, height))
    return false;
  MakeBands();
  FLastPicked = true;
  if (!ConvertPicked(Source, Target, dstFormat, Large(Source), true))
    return false;
  FLastMicroseconds = timer.nsecsElapsed() / 1000;
  return true;
}

void TPictureScaler::MakeBands() {
  for (auto& band : FBands)
    if (!band)
      band = std::make_unique<TBand>();
}

bool TPictureScaler::ConvertPicked(const AVFrame* Source, QImage& Target, int DstFormat, bool Large, bool Exact) {
  const auto dstFormat = static_cast<AVPixelFormat>(DstFormat);
  const int width = Target.width(), height = Target.height();
  uchar* bits = Target.bits();
  const qsizetype stride = Target.bytesPerLine();
  // The bands split the target at an even row, so that the first converts
  // its rows in pairs.
  const int split = Large ? (height / 2) & ~1 : 0;
  PreparePicked(Source, width, height);
  if (split <= 0) {
    if (!FBands[0]->PreparePicked(Source, width, height, dstFormat, Exact))
      return false;
    FBands[0]->RunPicked(Source, FPicked, 0, height, bits, stride);
    return true;
  }
  if (!FBands[0]->PreparePicked(Source, width, split, dstFormat, Exact) ||
      !FBands[1]->PreparePicked(Source, width, height - split, dstFormat, Exact))
    return false;
  TBand& lower = *FBands[1];
  {
    std::jthread second([&] { lower.RunPicked(Source, FPicked, split, height - split, bits, stride); });
    FBands[0]->RunPicked(Source, FPicked, 0, split, bits, stride);
  } // joined here
  return true;
}

bool TPictureScaler::ConvertScaled(const AVFrame* Source, const AVPixFmtDescriptor* desc, QImage& Target, int DstFormat,
                                   bool Smooth, bool large) {
  const auto dstFormat = static_cast<AVPixelFormat>(DstFormat);
  const int width = Target.width(), height = Target.height();
  uchar* bits = Target.bits();
  const qsizetype stride = Target.bytesPerLine();
  const int flags = Smooth ? SWS_BICUBIC : SWS_POINT;
  // The split row of the source starts a chroma row; the target's is where
  // that row lands.
  const int chromaRows = 1 << desc->log2_chroma_h;
  const int srcSplit = (Source->height / 2) / chromaRows * chromaRows;
  const int dstSplit = static_cast<int>(static_cast<qint64>(height) * srcSplit / std::max(Source->height, 1));
  const bool banded = large && srcSplit > 0 && dstSplit > 0 && dstSplit < height;
  if (!banded) {
    if (!FBands[0]->PrepareScaled(Source, Source->height, width, height, dstFormat, flags))
      return false;
    FBands[0]->RunScaled(Source, 0, bits, stride, 0);
  } else {
    if (!FBands[0]->PrepareScaled(Source, srcSplit, width, dstSplit, dstFormat, flags) ||
        !FBands[1]->PrepareScaled(Source, Source->height - srcSplit, width, height - dstSplit, dstFormat, flags))
      return false;
    const TBand& lower = *FBands[1];
    {
      std::jthread second([&] { lower.RunScaled(Source, srcSplit, bits, stride, dstSplit); });
      FBands[0]->RunScaled(Source, 0, bits, stride, 0);
    } // joined here
  }
  return true;
}
