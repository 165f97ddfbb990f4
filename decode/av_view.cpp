#include "decode/av_view.h"

#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"

#include <QPainter>

#include <cmath>

namespace {

// Rounds half to even and clears the lowest bit.
double EvenRound(double Value) { return static_cast<double>(static_cast<int64_t>(std::nearbyint(Value)) & ~int64_t(1)); }

bool HasAlpha(int PixelFormat) {
  const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixelFormat));
  return !desc || (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

} // namespace

QRectF FitPictureRect(AVRational Sar, const QRectF& PictureRect, const QRectF& ControlRect) {
  if (ControlRect.width() * ControlRect.height() == 0 || PictureRect.width() <= 0 || PictureRect.height() <= 0)
    return PictureRect;
  double aspect = Sar.num != 0 && Sar.den != 0 ? static_cast<double>(Sar.num) / Sar.den : 0;
  if (aspect <= 0)
    aspect = 1;
  aspect = aspect * PictureRect.width() / PictureRect.height();
  double height = ControlRect.height();
  double width = EvenRound(height * aspect);
  if (width > ControlRect.width()) {
    width = ControlRect.width();
    height = EvenRound(width / aspect);
  }
  return QRectF(ControlRect.left() + (ControlRect.width() - width) / 2,
                ControlRect.top() + (ControlRect.height() - height) / 2, width, height);
}

TAVView::TAVView(QWidget* AOwner) : QWidget(AOwner) {
  LoadAVLibraries();
  FFrameRGB = AV.av_frame_alloc();
}

TAVView::~TAVView() {
  SetPlayer(nullptr);
  AV.av_frame_free(&FFrameRGB);
}

void TAVView::SetPlayer(TAVPlayer* Value) {
  if (Value == FPlayer)
    return;
  if (FPlayer) {
    disconnect(FPlayerWatch);
    FPlayer->UnRegisterView(this);
  }
  FPlayer = Value;
  if (FPlayer) {
    FPlayer->RegisterView(this);
    FPlayerWatch = connect(FPlayer, &QObject::destroyed, this, &TAVView::PlayerDestroyed);
  }
  UpdateOpaquePaint();
}

// The player has already dropped its views when its QObject part goes; the
// view only forgets it.
void TAVView::PlayerDestroyed() {
  FPlayer = nullptr;
  FPlayerWatch = {};
  UpdateOpaquePaint();
}

void TAVView::SetWrapMode(TAVWrapMode Value) {
  if (Value == FWrapMode)
    return;
  FWrapMode = Value;
  UpdateOpaquePaint();
  update();
}

void TAVView::SetNoInterpolation(bool Value) {
  if (Value == FNoInterpolation)
    return;
  FNoInterpolation = Value;
  update();
}

void TAVView::SetOpacity(double Value) {
  if (Value == FOpacity)
    return;
  FOpacity = Value;
  UpdateOpaquePaint();
  update();
}

void TAVView::SetVideoSize(int AWidth, int AHeight) {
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
  UpdateOpaquePaint();
  update();
}

void TAVView::ClearView(uint32_t AColor) {
  if (FBitmap.isNull())
    return;
  FBitmap.fill(QColor::fromRgba(AColor));
  FOpaquePicture = false;
  UpdateOpaquePaint();
  update();
}

void TAVView::DrawFrame(AVFrame* AFrame) {
  if (FPlayer && !FPlayer->RGBMode())
    throw EAVError("TAVView only support RGB Mode");
  if (!AFrame)
    return;
  // Pictures decoded with an alpha channel are shown opaque.
  const int decoded = FPlayer ? FPlayer->VideoPixelFormat() : -1;
  const bool opaque = decoded == AV_PIX_FMT_RGBA;
  const bool shared = !opaque && ShareFrame(AFrame);
  if (shared || CopyFrameToImage(AFrame, FBitmap, AlignWidth(AFrame->width), AFrame->height, opaque, FFrameRGB) > 0) {
    FOpaquePicture = shared && decoded >= 0 && !HasAlpha(decoded) &&
                     FPlayer->VideoFilters().isEmpty();
    UpdateOpaquePaint();
    update();
  }
}

// A picture that covers the whole control with no transparent pixel hides
// everything beneath it, so nothing beneath is painted first. A picture is
// known to have none when it was shared from a player that decodes without
// alpha and applies no filters of the user's.
void TAVView::UpdateOpaquePaint() {
  bool covers = FOpaquePicture && FOpacity >= 1.0 && !FBitmap.isNull() && !rect().isEmpty();
  if (covers) {
    const QRectF source(0, 0, FBitmap.width(), FBitmap.height());
    const QRectF control(rect());
    if (FWrapMode == wmFit)
      covers = FitPictureRect(PictureSar(), source, control) == control;
    else
      covers = FWrapMode == wmStretch;
  }
  if (covers != testAttribute(Qt::WA_OpaquePaintEvent))
    setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

AVRational TAVView::PictureSar() const { return FPlayer ? FPlayer->SampleAspectRatio() : AVRational{1, 1}; }

void TAVView::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  UpdateOpaquePaint();
}

// A reference-counted RGBA picture that fills the image exactly is shown
// without a copy: the image reads the frame's buffer and holds a reference
// on it until the image is replaced. The buffer is read-only to the image,
// so a later write (ClearView) gives the image memory of its own first.
bool TAVView::ShareFrame(const AVFrame* AFrame) {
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

void TAVView::paintEvent(QPaintEvent*) {
  if (FBitmap.isNull())
    return;
  QPainter painter(this);
  painter.setOpacity(FOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRectF source(0, 0, FBitmap.width(), FBitmap.height());
  const QRectF control(rect());
  switch (FWrapMode) {
  case wmOriginal:
    painter.drawImage(QPointF(0, 0), FBitmap);
    break;
  case wmFit: {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FNoInterpolation);
    painter.drawImage(FitPictureRect(PictureSar(), source, control), FBitmap, source);
    break;
  }
  case wmStretch:
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FNoInterpolation);
    painter.drawImage(control, FBitmap, source);
    break;
  case wmTile: {
    const int columns = static_cast<int>(std::lround(control.width() / source.width()));
    const int rows = static_cast<int>(std::lround(control.height() / source.height()));
    for (int i = 0; i <= columns; ++i)
      for (int j = 0; j <= rows; ++j)
        painter.drawImage(QPointF(i * source.width(), j * source.height()), FBitmap);
    break;
  }
  case wmCenter:
    painter.drawImage(QPointF((control.width() - source.width()) / 2, (control.height() - source.height()) / 2),
                      FBitmap);
    break;
  case wmPlace:
    // Nothing is drawn: the host places its own content over the view.
    break;
  }
}
