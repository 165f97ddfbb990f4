#include "decode/decoding_threads.h"

#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"

#include <cmath>

namespace {

struct TFrameGuard {
  AVFrame* Frame = AV.av_frame_alloc();
  ~TFrameGuard() { AV.av_frame_free(&Frame); }
};

// Moves a decoded frame into the next writable slot of fq; false when the
// queue was aborted.
bool QueueFrame(TFrameQueue& fq, AVFrame* frame, double pts, double duration, int serial) {
  TVideoFrame* vp = fq.peek_writable();
  if (!vp)
    return false;
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = frame->pkt_pos;
  vp->serial = serial;
  AV.av_frame_move_ref(vp->frame, frame);
  fq.push();
  return true;
}

} // namespace

// Decodes audio frames into sampq; the presentation time is in the frame's
// sample-rate time base.
void TAVAudioThread::Execute() {
  TAVPlayer& p = *FPlayer;
  TFrameGuard guard;
  if (!guard.Frame)
    return;
  for (;;) {
    const int got = p.auddec->decode_frame(guard.Frame, nullptr);
    if (got < 0)
      return;
    if (got == 0)
      continue;
    const AVRational tb{1, guard.Frame->sample_rate};
    const double pts = guard.Frame->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(guard.Frame->pts) * av_q2d(tb);
    const double duration = av_q2d(AVRational{guard.Frame->nb_samples, guard.Frame->sample_rate});
    if (!QueueFrame(*p.sampq, guard.Frame, pts, duration, p.auddec->pkt_serial))
      return;
  }
}

// Decodes subtitles into subpq.
void TAVSubtitleThread::Execute() {
  TAVPlayer& p = *FPlayer;
  for (;;) {
    TVideoFrame* sp = p.subpq->peek_writable();
    if (!sp)
      return;
    const int got = p.subdec->decode_frame(nullptr, &sp->sub);
    if (got < 0)
      return;
    if (got == 0)
      continue;
    sp->pts = sp->sub.pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(sp->sub.pts) / AV_TIME_BASE;
    sp->serial = p.subdec->pkt_serial;
    sp->width = p.FSubtitleCodecCtx->width;
    sp->height = p.FSubtitleCodecCtx->height;
    p.subpq->push();
  }
}
