// TAVPreview: a widget that opens a video file by itself and shows single
// pictures of it, without the player's threads, clocks or audio.
//
// Setting InputFile and then Active to true opens the file and shows its
// first picture; NextFrame, timestamp and SeekToFrame move through it. The
// current picture is painted by WrapMode, or in nine parts when
// BitmapMargins are set. Everything runs on the UI thread: the control must
// not be used from other threads.
#pragma once

#include "preview/preview_decoder.h"
#include "widgets/av_view.h" // TAVWrapMode

#include <QImage>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class TAVPreview;

using TPreviewNotifyEvent = std::function<void(TAVPreview* Sender)>;
// Receives the control's messages to the user; without one they are shown
// in a message box.
using TPreviewMessageEvent = std::function<void(TAVPreview* Sender, const QString& Text)>;

class TAVPreview : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString InputFile READ InputFile WRITE SetInputFile)
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(QMargins BitmapMargins READ BitmapMargins WRITE SetBitmapMargins)
  Q_PROPERTY(bool DisableInterpolation READ DisableInterpolation WRITE SetDisableInterpolation)
  Q_PROPERTY(double Opacity READ Opacity WRITE SetOpacity)
  Q_PROPERTY(bool DesignMode READ DesignMode WRITE SetDesignMode)

public:
  explicit TAVPreview(QWidget* AOwner = nullptr);
  ~TAVPreview() override;

  // --- published properties ----------------------------------------------
  const QString& InputFile() const { return FInputFile; }
  // Stores the name; an open file is closed (set Active again to open the
  // new one).
  void SetInputFile(const QString& Value);
  bool Active() const { return FActive; }
  // True opens InputFile and shows its first picture, raising OnActive, or
  // raises OnError when it cannot be shown; false closes it.
  void SetActive(bool Value);
  const QMargins& BitmapMargins() const { return FBitmapMargins; }
  void SetBitmapMargins(const QMargins& Value);
  TAVWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TAVWrapMode Value);
  bool DisableInterpolation() const { return FDisableInterpolation; }
  void SetDisableInterpolation(bool Value);
  // The opacity every drawing uses, 0 to 1.
  double Opacity() const { return FOpacity; }
  void SetOpacity(double Value);
  // Set by a form designer that hosts the control: it then draws its
  // outline and refuses to open files.
  bool DesignMode() const { return FDesignMode; }
  void SetDesignMode(bool Value);

  TPreviewNotifyEvent OnActive;
  TPreviewNotifyEvent OnError;
  TPreviewMessageEvent OnMessage;

  // --- public --------------------------------------------------------------
  double Duration() const { return FDecoder.Duration(); }
  const QImage& Bitmap() const { return FBitmap; }
  // The shown picture's time in seconds, on the input's own clock (a file
  // that starts at 2 s shows its first picture at 2.0). Writing a time
  // (same clock) shows the picture at that time.
  double timestamp() const { return static_cast<double>(Ftimestamp) / 1000000.0; }
  void SetTimestamp(double Value);
  // Shows the next picture; at the end of the input nothing changes.
  void NextFrame();
  // Shows picture number FrameNumber (counted from the first at the frame
  // rate); past the last picture, the last one.
  void SeekToFrame(int FrameNumber);
  // The library's code of the last open or seek call.
  int LastError() const { return FDecoder.LastError(); }

protected:
  void paintEvent(QPaintEvent* Event) override;
  // The bitmap changed: repaint.
  virtual void DoBitmapChanged();

private:
  void OpenStep();
  bool OpenInput();
  void CloseInput();
  // Shows the picture at Target (microseconds, the input's clock); on a
  // failed seek the picture shown stays.
  void SeekAndShow(int64_t Target);
  // Shows the next picture; false at the end of the input.
  bool StepFrame();
  void ShowDecodedFrame();
  void ShowMessage(const QString& Text);
  void PaintNineParts(class QPainter& Painter);

  TPreviewDecoder FDecoder;
  QString FInputFile;
  int64_t Ftimestamp = 0;
  QImage FBitmap;
  bool FActive = false;
  bool FDisableInterpolation = false;
  TAVWrapMode FWrapMode = wmFit;
  QMargins FBitmapMargins;
  double FOpacity = 1.0;
  bool FDesignMode = false;
};
