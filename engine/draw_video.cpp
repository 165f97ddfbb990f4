// Copying a picture into an application image.
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/bitmap_helpers.h"

// Copies AFrame into Surface and keeps the image's memory while size and format match, so a caller
// that passes the same Surface again allocates only on a change. A null frame leaves Surface
// untouched.
void TAVPlayer::DrawVideo(QImage& Surface, AVFrame* AFrame) {
  if (!FRGBMode)
    throw EAVError("TAVView only support RGB Mode");
  if (!AFrame)
    return;
  // The surface takes the picture's real size.
  if (AFrame->width <= 0 || AFrame->height <= 0) {
    // A frame without a size gives a null image, not the previous picture.
    Surface = QImage();
    return;
  }
  if (Surface.width() != AFrame->width || Surface.height() != AFrame->height ||
      Surface.format() != QImage::Format_RGBA8888) {
    Surface = QImage(AFrame->width, AFrame->height, QImage::Format_RGBA8888);
    Surface.fill(Qt::transparent);
  }
  const bool opaque = FVideoCodecCtx && FVideoCodecCtx->pix_fmt == AV_PIX_FMT_RGBA;
  CopyFrameToImage(AFrame, Surface, AlignWidth(AFrame->width), AFrame->height, opaque, FFrameRGB);
}
