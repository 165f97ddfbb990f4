// TAVView: a widget that shows the player's pictures.
//
// The view keeps the last picture in its own RGBA image (TAVPictureView) and
// paints it by its
// wrap mode; in the default Fit mode it keeps the picture's display aspect
// ratio (the player's sample aspect ratio applied to the picture's size).
#pragma once

#include "engine/av_player.h"
#include "engine/picture_view.h"

#include <QImage>
#include <QMetaObject>
#include <QRectF>
#include <QWidget>

extern "C" {
#include <libavutil/rational.h>
}


enum TAVWrapMode { wmOriginal, wmFit, wmStretch, wmTile, wmCenter, wmPlace };

// The largest rectangle of the picture's display aspect ratio that fits in
// ControlRect, centred in it; its width is even, and so is its height when
// the width limits it. A sar of 0 (or an invalid one) counts as 1:1. An
// empty control, or an empty picture, leaves PictureRect unchanged.
QRectF FitPictureRect(AVRational Sar, const QRectF& PictureRect, const QRectF& ControlRect);

class TAVView : public QWidget, public TAVPictureView {
  Q_OBJECT
  Q_PROPERTY(TAVPlayer* Player READ Player WRITE SetPlayer)
  Q_PROPERTY(int SlideshowTag READ SlideshowTag WRITE SetSlideshowTag)
  Q_PROPERTY(bool NoInterpolation READ NoInterpolation WRITE SetNoInterpolation)
  Q_PROPERTY(double Opacity READ Opacity WRITE SetOpacity)

public:
  explicit TAVView(QWidget* AOwner = nullptr);
  ~TAVView() override;

  // The pictures: see TAVPictureView (main thread). The player this view is
  // registered with, or none (not owned). Setting it moves the
  // registration; a player destroyed first is forgotten.
  void SetPlayer(TAVPlayer* Value) override;

  TAVWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TAVWrapMode Value);
  bool NoInterpolation() const { return FNoInterpolation; }
  void SetNoInterpolation(bool Value);
  double Opacity() const { return FOpacity; }
  void SetOpacity(double Value);
  int SlideshowTag() const { return FSlideTag; }
  void SetSlideshowTag(int Value) { FSlideTag = Value; }

protected:
  void PictureChanged() override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void PlayerDestroyed();
  void UpdateOpaquePaint();
  // The sample aspect ratio Fit applies: the player's, 1:1 without one.
  AVRational PictureSar() const;

  int FSlideTag = 0;
  TAVWrapMode FWrapMode = wmFit;
  bool FNoInterpolation = true;
  double FOpacity = 1.0;
  QMetaObject::Connection FPlayerWatch;
};
