#include "widgets/picture_scaler.h"

#include "medialib/av_api.h"

#include <QElapsedTimer>

#include <algorithm>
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

} // namespace

// One horizontal band: rows of the source scaled into rows of the target,
// with a context of its own so that two bands can run at once.
struct TPictureScaler::TBand {
  TSwsPtr Context;
  int SrcWidth = 0, SrcHeight = 0, SrcFormat = -1, DstWidth = 0, DstHeight = 0, Flags = 0, Matrix = 0;
  bool Full = false;

  // Makes (or keeps) the context for these sizes; false when swscale has none.
  bool Prepare(const AVFrame* Source, int Rows, int Width, int Height, int AFlags) {
    const int matrix = SwsMatrix(Source->colorspace);
    const bool full = FullRange(Source);
    if (Context && SrcWidth == Source->width && SrcHeight == Rows && SrcFormat == Source->format &&
        DstWidth == Width && DstHeight == Height && Flags == AFlags && Matrix == matrix && Full == full)
      return true;
    Context.reset(AV.sws_getContext(Source->width, Rows, static_cast<AVPixelFormat>(Source->format), Width, Height,
                                    AV_PIX_FMT_RGBA, AFlags, nullptr, nullptr, nullptr));
    if (!Context)
      return false;
    AV.sws_setColorspaceDetails(Context.get(), AV.sws_getCoefficients(matrix), full ? 1 : 0,
                                AV.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    SrcWidth = Source->width;
    SrcHeight = Rows;
    SrcFormat = Source->format;
    DstWidth = Width;
    DstHeight = Height;
    Flags = AFlags;
    Matrix = matrix;
    Full = full;
    return true;
  }

  // Scales the source from row Top (SrcHeight rows) into Target from
  // DstTop (Target's rows are already its own: nothing detaches here).
  void Run(const AVFrame* Source, int Top, uchar* Target, qsizetype Stride, int DstTop) const {
    const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Source->format));
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < 4 && Source->data[p]; ++p) {
      const bool chroma = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && (p == 1 || p == 2);
      const int row = chroma ? Top >> desc->log2_chroma_h : Top;
      planes[p] = Source->data[p] + static_cast<ptrdiff_t>(row) * Source->linesize[p];
      strides[p] = Source->linesize[p];
    }
    uint8_t* const dst[4] = {Target + static_cast<ptrdiff_t>(DstTop) * Stride, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {static_cast<int>(Stride), 0, 0, 0};
    AV.sws_scale(Context.get(), planes, strides, 0, SrcHeight, dst, dstStrides);
  }
};

TPictureScaler::TPictureScaler() = default;
TPictureScaler::~TPictureScaler() = default;

bool TPictureScaler::Convert(const AVFrame* Source, QImage& Target, bool Smooth) {
  QElapsedTimer timer;
  timer.start();
  const AVPixFmtDescriptor* desc =
      Source ? AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Source->format)) : nullptr;
  if (!desc || Source->width <= 0 || Source->height <= 0 || Target.isNull() ||
      Target.format() != QImage::Format_RGBA8888)
    return false;
  const int flags = Smooth ? SWS_BICUBIC : SWS_POINT;
  const int width = Target.width(), height = Target.height();
  // The split row of the source starts a chroma row; the target's is where
  // that row lands.
  const int chromaRows = 1 << desc->log2_chroma_h;
  const int srcSplit = (Source->height / 2) / chromaRows * chromaRows;
  const int dstSplit = static_cast<int>(static_cast<qint64>(height) * srcSplit / std::max(Source->height, 1));
  const bool banded = static_cast<qint64>(Source->width) * Source->height > BandPixels && srcSplit > 0 &&
                      dstSplit > 0 && dstSplit < height;
  for (auto& band : FBands)
    if (!band)
      band = std::make_unique<TBand>();
  uchar* bits = Target.bits(); // detaches once, here, on this thread
  const qsizetype stride = Target.bytesPerLine();
  if (!banded) {
    if (!FBands[0]->Prepare(Source, Source->height, width, height, flags))
      return false;
    FBands[0]->Run(Source, 0, bits, stride, 0);
  } else {
    if (!FBands[0]->Prepare(Source, srcSplit, width, dstSplit, flags) ||
        !FBands[1]->Prepare(Source, Source->height - srcSplit, width, height - dstSplit, flags))
      return false;
    const TBand& lower = *FBands[1];
    {
      std::jthread second([&] { lower.Run(Source, srcSplit, bits, stride, dstSplit); });
      FBands[0]->Run(Source, 0, bits, stride, 0);
    } // joined here
  }
  FLastMicroseconds = timer.nsecsElapsed() / 1000;
  return true;
}
