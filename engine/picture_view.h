// TAVPictureView: a view without a window that keeps the player's last
// picture in an RGBA image. TAVView paints one; a host without widgets
// (quillon-cli) reads the image itself.
#pragma once

#include "engine/av_view.h"

#include <QImage>

class TAVPlayer;

class TAVPictureView : public IAVView {
public:
  TAVPictureView();
  ~TAVPictureView() override;
  TAVPictureView(const TAVPictureView&) = delete;
  TAVPictureView& operator=(const TAVPictureView&) = delete;

  // --- IAVView (main thread) --------------------------------------------
  // Puts an RGBA picture into the image; raises EAVError when the player is
  // not in RGB mode. A reference-counted picture of the image's size is
  // shared rather than copied (see ShareFrame).
  void DrawFrame(AVFrame* AFrame) override;
  // A new image of this size (none for 0 by 0); the same size keeps the
  // picture.
  void SetVideoSize(int AWidth, int AHeight) override;
  // Fills the image with a colour given as 0xAARRGGBB.
  void ClearView(uint32_t AColor) override;

  // The player this view is registered with, or none (not owned). Setting
  // it moves the registration.
  TAVPlayer* Player() const { return FPlayer; }
  virtual void SetPlayer(TAVPlayer* Value);

  // The picture as last drawn, at the video's size.
  virtual const QImage& Bitmap() const { return FBitmap; }
  // Whether the picture is known to have no transparent pixel: it was shared
  // from a player that decodes without alpha and applies no filters of the
  // user's.
  bool OpaquePicture() const { return FOpaquePicture; }

protected:
  // After each change of the image (a picture, a size, a fill).
  virtual void PictureChanged() {}
  // The player went away (it has already dropped its views): forget it.
  void ForgetPlayer() { FPlayer = nullptr; }

private:
  bool ShareFrame(const AVFrame* AFrame);

  TAVPlayer* FPlayer = nullptr;
  AVFrame* FFrameRGB = nullptr; // describes the image's memory while drawing
  QImage FBitmap;
  bool FOpaquePicture = false;
};
