// Handing the due picture (or the cover image) to the views on the main
// thread.
#include "medialib/subtitle_blend.h"
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "engine/frame_queue.h"
#include "engine/main_thread_sync.h"
#include "medialib/av_api.h"

#include <chrono>
#include <thread>

void TAVPlayer::PresentPicture() {
  TVideoFrame* slot = pictq->peek_last();
  // Set first, so that OnSubtitle handlers can ask for the picture's time.
  FCurrentVP = slot;
  if (FSubtitleStream)
    PresentSubtitle(slot);
  Synchronize([this] { DeliverPicture(); }, this);
}

// The first queued subtitle, once due for this picture: text rectangles
// raise OnSubtitle (on this, the refresh thread), bitmap rectangles are
// blended into the picture before it is delivered.
void TAVPlayer::PresentSubtitle(TVideoFrame* slot) {
  if (subpq->nb_remaining() == 0)
    return;
  TVideoFrame* sp = subpq->peek();
  if (!(slot->pts >= sp->pts + SubtitleDelay() + sp->sub.start_display_time / 1000.0))
    return;
  for (unsigned i = 0; i < sp->sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sp->sub.rects[i];
    if (sp->sub.format != 0) {
      if (OnSubtitle)
        OnSubtitle(this, QString::fromUtf8(rect->text ? rect->text : ""), QString::fromUtf8(rect->ass ? rect->ass : ""));
    } else if (slot->bmp) {
      // A native picture may share its memory with the decoder's
      // reference pictures: the subtitle goes into a copy of its own.
      if (slot->bmp->format != AV_PIX_FMT_RGBA && AV.av_frame_make_writable(slot->bmp) < 0)
        continue;
      BlendSubtitleRect(slot->bmp, rect, AlignWidth(VideoWidth()), VideoHeight());
    }
  }
}

void TAVPlayer::PresentCover() {
  {
    std::lock_guard guard(FMutex);
    if (FCoverImage.width() == 0 || FCoverImage.height() == 0)
      return;
  }
  TVideoFrame* slot = &pictq->queue[0];
  FCurrentVP = slot;
  FFrameCover = AV.av_frame_alloc();
  slot->bmp = FFrameCover;
  Synchronize([this] { DeliverCover(); }, this);
  // A delivery that was cut short by a close leaves the header here.
  AV.av_frame_free(&slot->bmp);
  FFrameCover = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TAVPlayer::DeliverCover() {
  if (FAbortRequest.load(std::memory_order_relaxed)) {
    AV.av_frame_free(&FCurrentVP->bmp);
    return;
  }
  // The frame header borrows the cover's pixels for the delivery; freeing
  // the header leaves them alone.
  const QImage cover = CoverImage();
  AVFrame* f = FCurrentVP->bmp;
  f->data[0] = const_cast<uint8_t*>(cover.constBits());
  f->linesize[0] = static_cast<int>(cover.bytesPerLine());
  f->width = cover.width();
  f->height = cover.height();
  f->format = -1;
  DeliverPicture();
}

void TAVPlayer::DeliverPicture() {
  if (FAbortRequest.load(std::memory_order_relaxed))
    return;
  AVFrame* bmp = FCurrentVP ? FCurrentVP->bmp : nullptr;
  if (bmp && OnVideoDisplay) {
    OnVideoDisplay(this, bmp);
    // A handler that closed the medium has freed the picture queue.
    if (FAbortRequest.load(std::memory_order_relaxed))
      return;
  }
  for (IAVView* view : Views())
    DrawToView(view);
  if (FCurrentVP && FCurrentVP->bmp)
    AV.av_frame_free(&FCurrentVP->bmp);
  const QDateTime now = QDateTime::currentDateTime();
  if (FFrameNumber == 0)
    FFPSTime = now;
  ++FFrameNumber;
  qint64 seconds = FFPSTime.secsTo(now);
  if (seconds == 0)
    seconds = 1;
  FFps = static_cast<double>(FFrameNumber) / static_cast<double>(seconds);
}

// A native picture still queued after the views changed goes only to the
// views that convert for themselves; the graph gives RGBA from the next
// picture on.
void TAVPlayer::DrawToView(IAVView* view) {
  if (FAbortRequest.load(std::memory_order_relaxed) || !FCurrentVP || !FCurrentVP->bmp)
    return;
  const int format = FCurrentVP->bmp->format;
  if (format >= 0 && format != AV_PIX_FMT_RGBA && FRGBMode && !view->ConvertsPictures())
    return;
  view->DrawFrame(FCurrentVP->bmp);
}

void TAVPlayer::ResetViews(int w, int h) {
  // A hand-over served by a close that is under way: the close sizes the
  // views to nothing, the closing medium's size must not come after it.
  if (FAbortRequest.load(std::memory_order_relaxed))
    return;
  for (IAVView* view : Views()) {
    view->SetVideoSize(w, h);
    view->ClearView(0xFF000000u);
  }
}

double TAVPlayer::CurrentPicturePts() const { return FCurrentVP ? FCurrentVP->pts : NAN; }

int TAVPlayer::CurrentPictureSerial() const { return FCurrentVP ? FCurrentVP->serial : -1; }
