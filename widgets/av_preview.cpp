/*
 * Shows still pictures from a media file in a Qt widget. SetActive opens the input and gets a
 * first picture; seeking and stepping then pass new frames through ShowDecodedFrame, which stores
 * the image and its time together and asks for a repaint. Painting works from the stored image
 * alone and does not touch the decoder. The input file has to be set before activation, and
 * setting another one while active closes the control until it is activated again. Times are held
 * in microseconds on the stream's own clock, which need not start at 0, while callers pass
 * seconds.
 */
#include "widgets/av_preview.h"

#include "engine/main_thread_sync.h"
#include "medialib/av_loader.h"

#include <QMessageBox>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

TAVPreview::TAVPreview(QWidget* AOwner) : QWidget(AOwner) {
  setAccessibleName(tr("Preview"));
  LoadAVPlaybackLibraries();
}

TAVPreview::~TAVPreview() {
  if (FActive)
    CloseInput();
}

void TAVPreview::SetInputFile(const QString& Value) {
  FInputFile = Value;
  if (FActive)
    CloseInput();
}

void TAVPreview::SetActive(bool Value) {
  if (Value == FActive)
    return;
  if (!Value) {
    CloseInput();
    return;
  }
  // Checked after the closing branch, so design mode blocks opening only.
  if (FDesignMode) {
    ShowMessage(QStringLiteral("You can only set active=true at runtime!"));
    return;
  }
  Synchronize([this] { OpenStep(); }, this);
}

void TAVPreview::OpenStep() {
  FActive = false;
  if (OpenInput()) {
    // An input that starts later than 0 is sought to its start; one that
    // cannot seek shows its first picture as it comes.
    if (FDecoder.StartTimeUs() != 0)
      SeekAndShow(FDecoder.StartTimeUs());
    if (FBitmap.isNull())
      StepFrame();
    // A stream whose first picture does not decode has nothing to show.
    if (!FBitmap.isNull()) {
      FActive = true;
      if (OnActive)
        OnActive(this);
      return;
    }
  }
  // StepFrame may already have set FActive although the image came out null; closing takes that
  // back before OnError runs.
  CloseInput();
  if (OnError)
    OnError(this);
}

bool TAVPreview::OpenInput() {
  Ftimestamp = 0;
  LoadAVPlaybackLibraries();
  return FDecoder.Open(FInputFile.toUtf8().toStdString());
}

void TAVPreview::CloseInput() {
  FDecoder.Close();
  FActive = false;
  Ftimestamp = 0;
  // A closed control shows no picture of the file it had.
  if (!FBitmap.isNull()) {
    FBitmap = QImage();
    DoBitmapChanged();
  }
}

// A successful seek replaces the requested time with that of the frame found. After a failed one
// Ftimestamp goes back to the decoder's frame time, since SetTimestamp has already moved it ahead.
void TAVPreview::SeekAndShow(int64_t Target) {
  if (FDecoder.SeekTo(Target, true))
    ShowDecodedFrame();
  else
    Ftimestamp = FDecoder.FrameTimeUs(); // the picture shown stays
}

void TAVPreview::ShowDecodedFrame() {
  FBitmap = FDecoder.ToImage();
  Ftimestamp = FDecoder.FrameTimeUs();
  DoBitmapChanged();
}

bool TAVPreview::StepFrame() {
  if (!FDecoder.IsOpen() || !FDecoder.NextFrame())
    return false;
  ShowDecodedFrame();
  FActive = true;
  return true;
}

void TAVPreview::NextFrame() {
  StepFrame();
}

void TAVPreview::SetTimestamp(double Value) {
  const int64_t u = std::llround(Value * 1000000.0);
  if (u == Ftimestamp || !FActive)
    return;
  // The limit counts from the stream's start: a start of 2 s and a duration of 10 s accept 12.0
  // and refuse 12.5.
  const double end = static_cast<double>(FDecoder.StartTimeUs()) / 1000000.0 + FDecoder.Duration();
  if (Value > end) {
    ShowMessage(QStringLiteral("timestamp can not be large than stream duration!"));
    return;
  }
  Ftimestamp = u;
  Synchronize([this, u] { SeekAndShow(u); }, this);
}

void TAVPreview::SeekToFrame(int FrameNumber) {
  if (!FActive || FDecoder.FrameRate() <= 0)
    return;
  const double t = static_cast<double>(FDecoder.StartTimeUs()) / 1000000.0 + FrameNumber / FDecoder.FrameRate();
  SetTimestamp(t);
  // The seek may land on an earlier picture, so this decodes forward until less than about 10 ms
  // is missing. At 25 frames per second from 0, frame 50 is t = 2.0; landing on 1.92 takes two
  // steps, 1.96 and 2.00.
  while (t - timestamp() > 0.01) {
    const int64_t before = Ftimestamp;
    if (!StepFrame() || Ftimestamp == before)
      break; // the end of the input, or pictures without times
  }
}

void TAVPreview::ShowMessage(const QString& Text) {
  if (OnMessage)
    OnMessage(this, Text);
  else
    QMessageBox::information(this, QStringLiteral("Quillon Media Player"), Text);
}

void TAVPreview::DoBitmapChanged() {
  update();
}

void TAVPreview::SetBitmapMargins(const QMargins& Value) {
  FBitmapMargins = Value;
}

void TAVPreview::SetWrapMode(TAVWrapMode Value) {
  if (Value == FWrapMode)
    return;
  FWrapMode = Value;
  update();
}

void TAVPreview::SetDisableInterpolation(bool Value) {
  FDisableInterpolation = Value;
}

void TAVPreview::SetOpacity(double Value) {
  FOpacity = std::clamp(Value, 0.0, 1.0);
  update();
}

void TAVPreview::SetDesignMode(bool Value) {
  FDesignMode = Value;
  update();
}

void TAVPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(FOpacity);
  if (FDesignMode) {
    QPen pen(QColor::fromRgba(0xA0909090), 1, Qt::DashLine);
    painter.setPen(pen);
    // The half-pixel inset keeps the one-pixel line wholly inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
  }
  if (FBitmap.isNull())
    return;
  // Any non-zero margin selects nine-part drawing, and the wrap mode is then ignored.
  if (!FBitmapMargins.isNull()) {
    PaintNineParts(painter);
    return;
  }
  const QRectF source(FBitmap.rect());
  const QRectF control(rect());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  switch (FWrapMode) {
  case wmOriginal:
    painter.setClipRect(rect());
    painter.drawImage(QPointF(0, 0), FBitmap);
    break;
  case wmFit: {
    QSizeF size = source.size();
    // Only shrinks; a smaller picture keeps its size. 1920x1080 in 960x600 gives ratios 2 and 1.8;
    // the larger one wins, so it becomes 960x540, placed 30 pixels down.
    if (size.width() > control.width() || size.height() > control.height()) {
      const double ratio = std::max(size.width() / control.width(), size.height() / control.height());
      size /= ratio;
    }
    // Whole pixels, centred.
    const QSize whole(std::max(1, static_cast<int>(std::lround(size.width()))),
                      std::max(1, static_cast<int>(std::lround(size.height()))));
    const QRect target(QPoint((width() - whole.width()) / 2, (height() - whole.height()) / 2), whole);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FDisableInterpolation);
    painter.drawImage(target, FBitmap, source);
    break;
  }
  case wmStretch:
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !FDisableInterpolation);
    painter.drawImage(control, FBitmap, source);
    break;
  case wmTile: {
    painter.setClipRect(rect());
    // Rounding drops less than half a tile and the extra one makes up for it: 100 / 30 rounds to
    // 3, plus 1 is 4 columns covering 120 pixels. The clip cuts the surplus.
    const int columns = static_cast<int>(std::lround(control.width() / source.width())) + 1;
    const int rows = static_cast<int>(std::lround(control.height() / source.height())) + 1;
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < rows; ++j)
        painter.drawImage(QPointF(i * source.width(), j * source.height()), FBitmap);
    break;
  }
  case wmCenter:
  case wmPlace:
    break; // not drawn
  }
}

void TAVPreview::PaintNineParts(QPainter& Painter) {
  // Margins larger than the picture are cut to it.
  const int bw = FBitmap.width(), bh = FBitmap.height();
  const int left = std::clamp(FBitmapMargins.left(), 0, bw);
  // Left and top take their share first: with a 50-pixel picture, left 40 and right 30 leave right
  // only 10.
  const int right = std::clamp(FBitmapMargins.right(), 0, bw - left);
  const int top = std::clamp(FBitmapMargins.top(), 0, bh);
  const int bottom = std::clamp(FBitmapMargins.bottom(), 0, bh - top);
  const int sx[4]{0, left, bw - right, bw};
  const int sy[4]{0, top, bh - bottom, bh};
  const int cw = width(), ch = height();
  // Outer strips keep their size and the middle takes the rest. Margins 10 and 20 in a width of
  // 300 cut at 0, 10, 280, 300; in a width of 25 they cut at 0, 10, 10, 30, so the middle vanishes
  // and the right strip runs past the edge.
  const int tx[4]{0, left, std::max(left, cw - right), std::max(left, cw - right) + right};
  const int ty[4]{0, top, std::max(top, ch - bottom), std::max(top, ch - bottom) + bottom};
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // QRect's second corner is inclusive, hence the -1. An empty strip thus becomes an invalid
      // rectangle, which the check below skips.
      const QRect source(QPoint(sx[i], sy[j]), QPoint(sx[i + 1] - 1, sy[j + 1] - 1));
      const QRect target(QPoint(tx[i], ty[j]), QPoint(tx[i + 1] - 1, ty[j + 1] - 1));
      if (source.isValid() && target.isValid())
        Painter.drawImage(target, FBitmap, source);
    }
}
