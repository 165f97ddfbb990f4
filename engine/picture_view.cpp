#include "engine/picture_view.h"

#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"

#include <QColor>

namespace {

bool HasAlpha(int PixelFormat) {
  const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixelFormat));
  return !desc || (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

} // namespace

TAVPictureView::TAVPictureView() {
  LoadAVPlaybackLibraries();
  FFrameRGB = AV.av_frame_alloc();
}

TAVPictureView::~TAVPictureView() {
  TAVPictureView::SetPlayer(nullptr);
  AV.av_frame_free(&FFrameRGB);
}

void TAVPictureView::SetPlayer(TAVPlayer* Value) {
  if (Value == FPlayer)
    return;
  if (FPlayer)
    FPlayer->UnRegisterView(this);
  FPlayer = Value;
  if (FPlayer)
    FPlayer->RegisterView(this);
}

void TAVPictureView::SetVideoSize(int AWidth, int AHeight) {
  if (AWidth <= 0 || AHeight <= 0) {
    if (FBitmap.isNull())
      return;
    FBitmap = QImage();
  } else {
    if (FBitmap.width() == AWidth && FBitmap.height() == AHeight)
      return;
    FBitmap = QImage(AWidth, AHeight, QImage::Format_RGBA8888);
    FBitmap.fill(Qt::transparent);
  }
  FOpaquePicture = false;
  PictureChanged();
}

void TAVPictureView::ClearView(uint32_t AColor) {
  if (FBitmap.isNull())
    return;
  FBitmap.fill(QColor::fromRgba(AColor));
  FOpaquePicture = false;
  PictureChanged();
}

void TAVPictureView::DrawFrame(AVFrame* AFrame) {
  if (FPlayer && !FPlayer->RGBMode())
    throw EAVError("TAVView only support RGB Mode");
  if (!AFrame)
    return;
  // Pictures decoded with an alpha channel are shown opaque.
  const int decoded = FPlayer ? FPlayer->VideoPixelFormat() : -1;
  const bool opaque = decoded == AV_PIX_FMT_RGBA;
  const bool shared = !opaque && ShareFrame(AFrame);
  if (shared || CopyFrameToImage(AFrame, FBitmap, AlignWidth(AFrame->width), AFrame->height, opaque, FFrameRGB) > 0) {
    FOpaquePicture = shared && decoded >= 0 && !HasAlpha(decoded) && FPlayer->VideoFilters().isEmpty();
    PictureChanged();
  }
}

// A reference-counted RGBA picture that fills the image exactly is shown
// without a copy: the image reads the frame's buffer and holds a reference
// on it until the image is replaced. The buffer is read-only to the image,
// so a later write (ClearView) gives the image memory of its own first.
bool TAVPictureView::ShareFrame(const AVFrame* AFrame) {
  const int width = AlignWidth(AFrame->width);
  if (!AFrame->buf[0] || !AFrame->data[0] || AFrame->format != AV_PIX_FMT_RGBA || width <= 0 ||
      AFrame->linesize[0] < width * 4 || AFrame->linesize[0] % 4 != 0 || FBitmap.width() != width ||
      FBitmap.height() != AFrame->height)
    return false;
  AVFrame* ref = AV.av_frame_clone(AFrame);
  if (!ref)
    return false;
  const auto release = [](void* Info) {
    auto* frame = static_cast<AVFrame*>(Info);
    AV.av_frame_free(&frame);
  };
  FBitmap = QImage(static_cast<const uchar*>(ref->data[0]), width, ref->height, ref->linesize[0],
                   QImage::Format_RGBA8888, release, ref);
  return true;
}
