/*
 * Paints a player's current picture into a widget, scaled, tiled or centred by the wrap mode. A
 * new picture arrives through PictureChanged, which schedules a repaint; paintEvent later draws
 * whatever Bitmap() then holds. Alongside this, UpdateOpaquePaint tells Qt whether the picture
 * hides everything beneath the widget. That answer depends on the picture, wrap mode, opacity,
 * size and player, so the handlers that change one of these recompute it.
 */
#include "widgets/av_view.h"

#include "engine/av_player.h"
#include "medialib/av_api.h"

#include <QPainter>

#include <cmath>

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
  const QImage& bitmap = Bitmap();
  bool covers = OpaquePicture() && FOpacity >= 1.0 && !bitmap.isNull() && !rect().isEmpty();
  if (covers) {
    const QRectF source(0, 0, bitmap.width(), bitmap.height());
    const QRectF control(rect());
    // Any bar left beside the picture makes the rectangles differ, and Qt must then paint beneath.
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

void TAVView::paintEvent(QPaintEvent*) {
  const QImage& bitmap = Bitmap();
  // A null bitmap never counts as covering, so what lies beneath still gets painted.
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
    // The inclusive loops add one tile beyond the rounded count, which makes up for rounding down:
    // 240 over 100 rounds to 2, and tiles 0 to 2 span 300.
    const int columns = static_cast<int>(std::lround(control.width() / source.width()));
    const int rows = static_cast<int>(std::lround(control.height() / source.height()));
    for (int i = 0; i <= columns; ++i)
      for (int j = 0; j <= rows; ++j)
        painter.drawImage(QPointF(i * source.width(), j * source.height()), bitmap);
    break;
  }
  case wmCenter:
    // A picture larger than the control gets a negative offset and is cropped equally on both
    // sides.
    painter.drawImage(QPointF((control.width() - source.width()) / 2, (control.height() - source.height()) / 2),
                      bitmap);
    break;
  case wmPlace:
    // Nothing is drawn: the host places its own content over the view.
    break;
  }
}
