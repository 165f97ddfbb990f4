#include "widgets/av_view.h"

#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/bitmap_helpers.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounds half to even and clears the lowest bit.
double EvenRound(double Value) { return static_cast<double>(static_cast<int64_t>(std::nearbyint(Value)) & ~int64_t(1)); }

} // namespace

// Tries the full control height first and falls back to the full width if the result is too wide.
// For a 720x576 picture with sar 16:15 in a 400x400 control, the aspect is 4:3 and the width comes
// to 533.3, evened to 532. That exceeds 400, so the width becomes 400, the height 300 and the top
// 50.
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

TAVView::TAVView(QWidget* AOwner) : QWidget(AOwner) {}

TAVView::~TAVView() { TAVView::SetPlayer(nullptr); }

void TAVView::SetPlayer(TAVPlayer* Value) {
  if (Value == Player())
    return;
  // Must precede the base call: afterwards Player() no longer tells whether the old connection
  // exists.
  if (Player())
    disconnect(FPlayerWatch);
  TAVPictureView::SetPlayer(Value);
  if (Player())
    FPlayerWatch = connect(Player(), &QObject::destroyed, this, &TAVView::PlayerDestroyed);
  UpdateOpaquePaint();
}

// The player has already dropped its views when its QObject part goes; the
// view only forgets it.
void TAVView::PlayerDestroyed() {
  // Comes before UpdateOpaquePaint, which in Fit mode would otherwise ask the destroyed player for
  // its aspect ratio.
  ForgetPlayer();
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
  FShownStale = true;
  update();
}

void TAVView::SetOpacity(double Value) {
  if (Value == FOpacity)
    return;
  FOpacity = Value;
  UpdateOpaquePaint();
  update();
}

void TAVView::PictureChanged() {
  UpdateOpaquePaint();
  update();
}

// A picture that covers the whole control with no transparent pixel hides
// everything beneath it, so nothing beneath is painted first.
void TAVView::UpdateOpaquePaint() {
  const QSizeF size = FNative ? NativeSize() : QSizeF(TAVPictureView::Bitmap().size());
  const bool opaque = FNative ? FPicture && FPictureOpaque : OpaquePicture();
  bool covers = opaque && FOpacity >= 1.0 && !size.isEmpty() && !rect().isEmpty();
  if (covers) {
    const QRectF source(QPointF(0, 0), size);
    const QRectF control(rect());
    if (FWrapMode == wmFit)
      covers = FitPictureRect(PictureSar(), source, control) == control;
    else
      covers = FWrapMode == wmStretch;
  }
  if (covers != testAttribute(Qt::WA_OpaquePaintEvent))
    setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

AVRational TAVView::PictureSar() const { return Player() ? Player()->SampleAspectRatio() : AVRational{1, 1}; }

void TAVView::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  UpdateOpaquePaint();
}

void TAVView::paintEvent(QPaintEvent* Event) {
  if (FNative) {
    if (PaintNative(Event->region()))
      emit PicturePainted();
    return;
  }
  const QImage& bitmap = TAVPictureView::Bitmap();
  if (bitmap.isNull())
    return;
  QPainter painter(this);
  painter.setOpacity(FOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRectF source(0, 0, bitmap.width(), bitmap.height());
  const QRectF control(rect());
  switch (FWrapMode) {
  case wmOriginal:
    painter.drawImage(QPointF(0, 0), bitmap);
    break;
  case wmFit: {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FNoInterpolation);
    painter.drawImage(FitPictureRect(PictureSar(), source, control), bitmap, source);
    break;
  }
  case wmStretch:
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FNoInterpolation);
    painter.drawImage(control, bitmap, source);
    break;
  case wmTile: {
    const int columns = static_cast<int>(std::lround(control.width() / source.width()));
    const int rows = static_cast<int>(std::lround(control.height() / source.height()));
    for (int i = 0; i <= columns; ++i)
      for (int j = 0; j <= rows; ++j)
        painter.drawImage(QPointF(i * source.width(), j * source.height()), bitmap);
    break;
  }
  case wmCenter:
    painter.drawImage(QPointF((control.width() - source.width()) / 2, (control.height() - source.height()) / 2),
                      bitmap);
    break;
  case wmPlace:
    // Nothing is drawn: the host places its own content over the view.
    return;
  }
  emit PicturePainted();
}

// --- native pictures ---------------------------------------------------------

void TAVView::TFrameFree::operator()(AVFrame* Frame) const { AV.av_frame_free(&Frame); }

void TAVView::DrawFrame(AVFrame* AFrame) {
  if (!AFrame || AFrame->format < 0 || AFrame->format == AV_PIX_FMT_RGBA) {
    // An RGBA picture (or the cover image): the image of the video's size.
    if (AFrame && FNative)
      LeaveNative();
    TAVPictureView::DrawFrame(AFrame);
    return;
  }
  if (Player() && !Player()->RGBMode())
    throw EAVError("TAVView only support RGB Mode");
  if (AFrame->width <= 0 || AFrame->height <= 0 || !AFrame->data[0])
    return;
  AVFrame* ref = AV.av_frame_clone(AFrame);
  if (!ref)
    return;
  if (!FNative)
    EnterNative();
  FPicture.reset(ref);
  const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ref->format));
  const int decoded = Player() ? Player()->VideoPixelFormat() : -1;
  const AVPixFmtDescriptor* source = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded));
  FPictureOpaque = desc && !(desc->flags & AV_PIX_FMT_FLAG_ALPHA) && source &&
                   !(source->flags & AV_PIX_FMT_FLAG_ALPHA) && Player()->VideoFilters().isEmpty();
  MarkStale();
  PictureChanged();
}

// The player sizes its views when it builds its video graph: a graph that
// gives native pictures leaves the view without an image of the video's
// size; the same size again keeps the picture.
void TAVView::SetVideoSize(int AWidth, int AHeight) {
  const QSize size = AWidth > 0 && AHeight > 0 ? QSize(AWidth, AHeight) : QSize();
  if (Player() && Player()->NativePictures() && !size.isEmpty()) {
    if (FNative && size == FVideoSize)
      return;
    FVideoSize = size;
    if (!FNative)
      EnterNative();
    FPicture.reset();
    FFill = 0; // transparent, as a new image
    MarkStale();
    PictureChanged();
    return;
  }
  FVideoSize = size;
  FFill = 0;
  FNative = false;
  FPicture.reset();
  FShown = QImage();
  FFull = QImage();
  TAVPictureView::SetVideoSize(AWidth, AHeight);
}

void TAVView::ClearView(uint32_t AColor) {
  FFill = AColor;
  if (!FNative) {
    TAVPictureView::ClearView(AColor);
    return;
  }
  FPicture.reset();
  MarkStale();
  PictureChanged();
}

const QImage& TAVView::Bitmap() const {
  if (!FNative)
    return TAVPictureView::Bitmap();
  if (FFullStale) {
    FFullStale = false;
    if (FPicture) {
      // As an RGBA picture would be copied: into the top left of an image
      // of the size the player gave (the video's width rounded for the
      // scaler), clipped to it, the rest in the clear colour.
      QImage picture(FPicture->width, FPicture->height, QImage::Format_RGBA8888);
      if (!FFullScaler.Convert(FPicture.get(), picture, true)) {
        FFull = QImage();
      } else if (FVideoSize.isEmpty() || FVideoSize == picture.size()) {
        FFull = picture;
      } else {
        FFull = QImage(FVideoSize, QImage::Format_RGBA8888);
        FFull.fill(QColor::fromRgba(FFill));
        const int rows = std::min(FFull.height(), picture.height());
        const auto bytes = static_cast<size_t>(std::min(FFull.width(), picture.width())) * 4;
        for (int y = 0; y < rows; ++y)
          std::memcpy(FFull.scanLine(y), picture.constScanLine(y), bytes);
      }
    } else if (!FVideoSize.isEmpty()) {
      FFull = QImage(FVideoSize, QImage::Format_RGBA8888);
      FFull.fill(QColor::fromRgba(FFill));
    } else {
      FFull = QImage();
    }
  }
  return FFull;
}

// The image of the video's size goes; its size is kept for the fill.
void TAVView::EnterNative() {
  FNative = true;
  TAVPictureView::SetVideoSize(0, 0);
}

// Back to the image of the video's size, as a new one.
void TAVView::LeaveNative() {
  FNative = false;
  FPicture.reset();
  FShown = QImage();
  FFull = QImage();
  if (FVideoSize.isEmpty())
    return;
  TAVPictureView::SetVideoSize(FVideoSize.width(), FVideoSize.height());
  if (FFill != 0)
    TAVPictureView::ClearView(FFill);
}

// The picture's own size (the view's size before the first picture).
QSizeF TAVView::NativeSize() const {
  if (FPicture)
    return QSizeF(FPicture->width, FPicture->height);
  return QSizeF(FVideoSize);
}

QRectF TAVView::ShownRect() const {
  const QRectF picture(QPointF(0, 0), NativeSize());
  const QRectF control(rect());
  switch (FWrapMode) {
  case wmFit:
    return FitPictureRect(PictureSar(), picture, control);
  case wmStretch:
    return control;
  case wmCenter:
    return picture.translated((control.width() - picture.width()) / 2, (control.height() - picture.height()) / 2);
  default:
    return picture;
  }
}

// The screen's backing store holds 0xAARRGGBB words (premultiplied), so an
// opaque picture converted to Format_RGB32 is painted by a plain copy (an
// RGBA8888 one would be converted again on every paint). A picture with
// alpha keeps it, unpremultiplied, in RGBA8888; the fill is premultiplied.
QImage::Format TAVView::ShownFormat() const {
  if (!FPicture)
    return QImage::Format_ARGB32_Premultiplied;
  const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(FPicture->format));
  return desc && !(desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? QImage::Format_RGB32 : QImage::Format_RGBA8888;
}

void TAVView::MarkStale() {
  FShownStale = true;
  FFullStale = true;
}

void TAVView::UpdateShown(const QSize& DeviceSize) {
  const QImage::Format format = ShownFormat();
  // (rows padded for swscale, so that it converts straight into them)
  if (FShown.size() != DeviceSize || FShown.format() != format)
    FShown = SwscaleImage(DeviceSize.width(), DeviceSize.height(), format);
  if (FPicture) {
    if (!FScaler.Convert(FPicture.get(), FShown, !FNoInterpolation))
      FShown.fill(Qt::black);
  } else {
    FShown.fill(QColor::fromRgba(FFill));
  }
  FShownStale = false;
}

// The picture is converted for exactly the device pixels it covers and
// drawn at a device-pixel position, so that the painter copies it as it is;
// or converted straight into the painter's image, when it can be.
bool TAVView::PaintNative(const QRegion& Dirty) {
  const QRectF shown = ShownRect();
  FInPlace = false;
  if (FWrapMode == wmPlace || shown.isEmpty())
    return false;
  const qreal dpr = devicePixelRatioF();
  const QSize device(std::max(1, qRound(shown.width() * dpr)), std::max(1, qRound(shown.height() * dpr)));
  QPainter painter(this);
  painter.setOpacity(FOpacity);
  const auto snapped = [dpr](double Logical) { return std::round(Logical * dpr) / dpr; };
  const QPointF at(snapped(shown.left()), snapped(shown.top()));
  if (FWrapMode != wmTile && ConvertIntoDevice(painter, QRectF(at, QSizeF(device) / dpr), device, Dirty)) {
    FInPlace = true;
    FShownStale = true; // FShown no longer holds what is shown
    return true;
  }
  if (FShownStale || FShown.size() != device)
    UpdateShown(device);
  FShown.setDevicePixelRatio(dpr);
  if (FWrapMode == wmTile) {
    const QRectF control(rect());
    const int columns = static_cast<int>(std::lround(control.width() / shown.width()));
    const int rows = static_cast<int>(std::lround(control.height() / shown.height()));
    for (int i = 0; i <= columns; ++i)
      for (int j = 0; j <= rows; ++j)
        painter.drawImage(QPointF(snapped(i * shown.width()), snapped(j * shown.height())), FShown);
    return FPicture != nullptr;
  }
  painter.drawImage(at, FShown);
  return FPicture != nullptr;
}

// The painter paints into an image (the window's backing store, or the
// image of a grab) that would only receive a copy of FShown: the picture is
// converted straight into the device pixels it covers there instead, when it
// is opaque, painted whole and as it is (no opacity, no rotation), nearest
// neighbour, and the whole of it is repainted now (whatever lies over it is
// painted after it); the scaler then writes nothing beside those pixels.
bool TAVView::ConvertIntoDevice(QPainter& Painter, const QRectF& Shown, const QSize& Device, const QRegion& Dirty) {
  if (!FPicture || !FNoInterpolation || FOpacity != 1.0 || ShownFormat() != QImage::Format_RGB32)
    return false;
  QPaintEngine* engine = Painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster)
    return false;
  auto* image = dynamic_cast<QImage*>(engine->paintDevice());
  if (!image || (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied))
    return false;
  const QTransform toDevice = Painter.deviceTransform();
  if (toDevice.type() > QTransform::TxScale)
    return false;
  const QRectF mapped = toDevice.mapRect(Shown);
  const QRect target(qRound(mapped.left()), qRound(mapped.top()), Device.width(), Device.height());
  const auto off = [](double Mapped, int Pixels) { return std::abs(Mapped - Pixels) > 0.01; };
  if (off(mapped.left(), target.left()) || off(mapped.top(), target.top()) || off(mapped.width(), target.width()) ||
      off(mapped.height(), target.height()) || !image->rect().contains(target) ||
      !(QRegion(Shown.toAlignedRect()) - Dirty).isEmpty())
    return false;
  // The painter's own pixels: constBits() does not detach the image from
  // under it.
  uchar* pixels = const_cast<uchar*>(image->constBits()) + static_cast<qsizetype>(target.top()) * image->bytesPerLine() +
                  static_cast<qsizetype>(target.left()) * 4;
  QImage window(pixels, target.width(), target.height(), image->bytesPerLine(), QImage::Format_RGB32);
  return FScaler.ConvertExactly(FPicture.get(), window);
}
