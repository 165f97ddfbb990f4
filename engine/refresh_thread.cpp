#include "engine/refresh_thread.h"

#include "engine/av_player.h"
#include "engine/frame_queue.h"

#include <chrono>
#include <thread>

TAVRefreshThread::TAVRefreshThread(TAVPlayer* APlayer) : FPlayer(APlayer) { Start(); }

TAVRefreshThread::~TAVRefreshThread() { WaitFor(); }

// Until pictures are timed against the clocks and audio plays through the
// device, every decoded item is taken as soon as it is queued (the video
// and audio clocks follow what was taken), so that decoding runs to the end
// of the input; nothing is taken while paused.
void TAVRefreshThread::Execute() {
  TAVPlayer& p = *FPlayer;
  while (!p.FAbortRequest.load(std::memory_order_relaxed)) {
    if (!p.FPaused.load(std::memory_order_relaxed)) {
      while (p.pictq->nb_remaining() > 0) {
        const TVideoFrame* vp = p.pictq->peek();
        SetClock(p.vidclk, vp->pts, vp->serial);
        p.pictq->next();
      }
      while (p.sampq->nb_remaining() > 0) {
        const TVideoFrame* af = p.sampq->peek();
        SetClock(p.audclk, af->pts + af->duration, af->serial);
        p.sampq->next();
      }
      while (p.subpq->nb_remaining() > 0)
        p.subpq->next();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
