/*
 * Loops over subpq: it waits for a writable slot, decodes straight into it, stamps time, serial
 * and size, then pushes it for the refresh thread.
 */
#include "engine/decoding_threads.h"

#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"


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
    // AV_TIME_BASE units become seconds, so 2500000 gives 2.5; a missing time counts as 0.
    sp->pts = sp->sub.pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(sp->sub.pts) / AV_TIME_BASE;
    sp->serial = p.subdec->pkt_serial;
    sp->width = p.FSubtitleCodecCtx->width;
    sp->height = p.FSubtitleCodecCtx->height;
    p.subpq->push();
  }
}
