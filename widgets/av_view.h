// TAVView: a widget that shows the player's pictures.
//
// The view paints the last picture by its wrap mode; in the default Fit mode
// it keeps the picture's display aspect ratio (the player's sample aspect
// ratio applied to the picture's size). It takes pictures in two forms:
//   - RGBA pictures of the video's size, kept in its own image
//     (TAVPictureView) and scaled as they are painted;
//   - pictures in their native format (planar YUV), which the player hands
//     over while every view it has converts for itself: the view keeps a
//     reference to the last one and converts it, in one pass, straight to
//     the size it is shown at in device pixels, and paints that unscaled.
//     Bitmap() then converts it to the video's size when asked.
#pragma once

#include "engine/av_player.h"
#include "engine/picture_view.h"
#include "widgets/picture_scaler.h"

#include <QImage>
#include <QMetaObject>
#include <QRectF>
#include <QWidget>

#include <memory>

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
  // IAVView (main thread): native pictures as well as RGBA ones.
  bool ConvertsPictures() const override { return true; }
  void DrawFrame(AVFrame* AFrame) override;
  void SetVideoSize(int AWidth, int AHeight) override;
  void ClearView(uint32_t AColor) override;
  // The picture at the video's size (a native one converted on demand).
  const QImage& Bitmap() const override;
  // Whether the view shows a native picture (rather than an RGBA image).
  bool ShowsNativePicture() const { return FNative && FPicture; }
  // How long the last conversion of a native picture for the screen took,
  // in microseconds (on the main thread, in a paint).
  qint64 LastConversionMicroseconds() const { return FScaler.LastMicroseconds(); }
  // Whether the last paint converted the picture straight into the window's
  // backing store (rather than into an image of the view's, then copied).
  bool PaintedInPlace() const { return FInPlace; }

  TAVWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TAVWrapMode Value);
  bool NoInterpolation() const { return FNoInterpolation; }
  void SetNoInterpolation(bool Value);
  double Opacity() const { return FOpacity; }
  void SetOpacity(double Value);
  int SlideshowTag() const { return FSlideTag; }
  void SetSlideshowTag(int Value) { FSlideTag = Value; }

signals:
  // A picture was painted (its paint is about to reach the screen).
  void PicturePainted();

protected:
  void PictureChanged() override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void PlayerDestroyed();
  void UpdateOpaquePaint();
  // The sample aspect ratio Fit applies: the player's, 1:1 without one.
  AVRational PictureSar() const;
  // Native pictures: switching to and from them, the picture's size, where
  // the picture goes in the control by the wrap mode (the first tile for
  // wmTile), and the image at the size shown.
  void EnterNative();
  void LeaveNative();
  QSizeF NativeSize() const;
  QRectF ShownRect() const;
  void MarkStale();
  QImage::Format ShownFormat() const;
  void UpdateShown(const QSize& DeviceSize);
  bool PaintNative(const QRegion& Dirty); // true when it painted a picture (not the clear colour)
  bool ConvertIntoDevice(QPainter& Painter, const QRectF& Shown, const QSize& Device, const QRegion& Dirty);

  struct TFrameFree {
    void operator()(AVFrame* Frame) const;
  };

  int FSlideTag = 0;
  TAVWrapMode FWrapMode = wmFit;
  bool FNoInterpolation = true;
  double FOpacity = 1.0;
  QMetaObject::Connection FPlayerWatch;

  // Native pictures (all on the main thread).
  bool FNative = false; // the base image is unused (null)
  QSize FVideoSize;     // as the player last sized the view
  std::unique_ptr<AVFrame, TFrameFree> FPicture; // a reference to the last native picture
  uint32_t FFill = 0;                // the clear colour (0xAARRGGBB): without a picture, and beside it in Bitmap()
  bool FPictureOpaque = false;       // FPicture has no transparent pixel
  QImage FShown;                     // FPicture (or FFill) at the size shown, device pixels (ShownFormat())
  bool FShownStale = true;
  bool FInPlace = false;             // the last paint converted the picture straight into the device
  TPictureScaler FScaler;
  mutable QImage FFull;              // FPicture at the video's size, for Bitmap()
  mutable bool FFullStale = true;
  mutable TPictureScaler FFullScaler;
};
