// Timing of the pictures against the master clock: the refresh thread, the
// clock updates, pause and frame step.
#include "engine/refresh_thread.h"

#include "engine/av_player.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"
#include "medialib/packet_queue.h"

#include <chrono>
#include <cmath>

namespace {

constexpr double SyncThresholdMin = 0.04;
constexpr double SyncThresholdMax = 0.1;
constexpr double FrameDupThreshold = 0.1;
constexpr double ExternalClockSpeedMin = 0.9;
constexpr double ExternalClockSpeedMax = 1.01;
constexpr double ExternalClockSpeedStep = 0.001;
constexpr int ExternalClockMinFrames = 2;
constexpr int ExternalClockMaxFrames = 10;

} // namespace

TAVRefreshThread::TAVRefreshThread(TAVPlayer* APlayer) : TAVPlayerThread("quillon-refresh", APlayer) {
  Start();
}

TAVRefreshThread::~TAVRefreshThread() { WaitFor(); }

void TAVRefreshThread::Execute() {
  TAVPlayer& p = *FPlayer;
  while (!p.FAbortRequest.load(std::memory_order_relaxed)) {
    if (!p.FRefresh && !p.FPaused.load(std::memory_order_relaxed)) {
      std::lock_guard take(p.FPictqTakeLock);
      p.FRefresh = true;
      p.RefreshVideo();
      p.FRefresh = false;
    }
    // The next round comes after a while, or at once when a picture is
    // queued meanwhile.
    const bool audioOnly = p.FAudioStream && !p.FVideoStream;
    std::unique_lock wake(p.FRefreshWakeLock);
    p.FRefreshWake.wait_for(wake, std::chrono::milliseconds(audioOnly ? 20 : 5), [&] { return p.FRefreshWakeAsked; });
    p.FRefreshWakeAsked = false;
  }
}

void TAVPlayer::UpdateVideoClock(double pts, int serial) {
  SetClock(vidclk, pts, serial);
  SyncClockTo(extclk, vidclk);
}

void TAVPlayer::AdjustExternalClockSpeed() {
  const double current = ClockSpeed(extclk);
  double speed = current;
  if ((FVideoStreamIndex >= 0 && FVideoQ->FNbPackets <= ExternalClockMinFrames) ||
      (AudioPlaying() && FAudioQ->FNbPackets <= ExternalClockMinFrames)) {
    speed = std::max(ExternalClockSpeedMin, current - ExternalClockSpeedStep);
  } else if ((FVideoStreamIndex >= 0 && FVideoQ->FNbPackets > ExternalClockMaxFrames) ||
             (FAudioStreamIndex >= 0 && FAudioQ->FNbPackets > ExternalClockMaxFrames)) {
    speed = std::min(ExternalClockSpeedMax, current + ExternalClockSpeedStep);
  } else if (current != 1.0) {
    speed = current + ExternalClockSpeedStep * (1.0 - current) / std::fabs(1.0 - current);
  }
  SetClockSpeed(extclk, speed);
}

double TAVPlayer::FrameDuration(const TVideoFrame* vp, const TVideoFrame* nextvp) const {
  if (vp->serial != nextvp->serial)
    return 0.0;
  const double d = nextvp->pts - vp->pts;
  if (std::isnan(d) || d <= 0 || d > max_frame_duration)
    return vp->duration;
  return d;
}

double TAVPlayer::TargetDelay(double delay) const {
  if (MasterSyncType() == 1)
    return delay;
  const double diff = ClockTime(vidclk) - get_master_clock();
  const double threshold = std::max(SyncThresholdMin, std::min(SyncThresholdMax, delay));
  if (!std::isnan(diff) && std::fabs(diff) < max_frame_duration) {
    if (diff <= -threshold)
      delay = std::max(0.0, delay + diff);
    else if (diff >= threshold && delay > FrameDupThreshold)
      delay = delay + diff;
    else if (diff >= threshold)
      delay = 2 * delay;
  }
  return delay;
}

void TAVPlayer::RefreshVideo() {
  if (!FPaused.load(std::memory_order_relaxed) && MasterSyncType() == 2 && FIsRealTime)
    AdjustExternalClockSpeed();
  if (!FVideoStream) {
    if (FAudioStream)
      DisplayPicture();
    return;
  }
  if (!ChoosePicture())
    return;
  if (pictq->rindex_shown)
    DisplayPicture();
}

// Moves pictq on to the picture that is due, dropping late ones; false while
// the next picture is not due yet. Holds the pause lock throughout, so that
// a pause or step of another thread comes before or after the whole choice
// (frame_timer and the step bits are read and changed as one).
bool TAVPlayer::ChoosePicture() {
  std::lock_guard pause(FPauseLock);
  for (;;) {
    if (pictq->nb_remaining() == 0)
      break;
    TVideoFrame* lastvp = pictq->peek_last();
    TVideoFrame* vp = pictq->peek();
    if (vp->serial != FVideoQ->FSerial.load(std::memory_order_relaxed)) {
      // A picture of an old serial is passed over unseen; it may stay as the
      // kept last slot, whose picture the next display pass would hand over.
      AV.av_frame_free(&vp->bmp);
      pictq->next();
      continue;
    }
    if (lastvp->serial != vp->serial)
      frame_timer = ClockNow();
    if (FPaused.load(std::memory_order_relaxed))
      break;
    const double delay = TargetDelay(FrameDuration(lastvp, vp));
    const double time = ClockNow();
    if (time < frame_timer + delay)
      return false;
    frame_timer += delay;
    if (delay > 0 && time - frame_timer > SyncThresholdMax)
      frame_timer = time;
    {
      std::lock_guard guard(pictq->mutex);
      if (!std::isnan(vp->pts))
        UpdateVideoClock(vp->pts, vp->serial);
    }
    if (pictq->nb_remaining() > 1) {
      TVideoFrame* nextvp = pictq->peek_next();
      if (!(FStep.load(std::memory_order_relaxed) & 2) && FrameDrop() &&
          time > frame_timer + FrameDuration(vp, nextvp)) {
        pictq->next();
        FDroppedPictures.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
    }
    if (FSubtitleStream) {
      const double delay = SubtitleDelay();
      while (subpq->nb_remaining() > 0) {
        TVideoFrame* sp = subpq->peek();
        TVideoFrame* sp2 = subpq->nb_remaining() > 1 ? subpq->peek_next() : nullptr;
        if (sp->serial != FSubtitleQ->FSerial.load(std::memory_order_relaxed) ||
            ClockPts(vidclk) > sp->pts + delay + sp->sub.end_display_time / 1000.0 ||
            (sp2 && ClockPts(vidclk) > sp2->pts + delay + sp2->sub.start_display_time / 1000.0))
          subpq->next();
        else
          break;
      }
    }
    pictq->next();
    FinishStepLocked(true);
    break;
  }
  return true;
}

void TAVPlayer::DisplayPicture() {
  if (FVideoStream)
    PresentPicture();
  else if (FAudioStream)
    PresentCover();
}

void TAVPlayer::TogglePauseLocked() {
  const bool paused = !FPaused.load(std::memory_order_relaxed);
  // Resuming: the picture on screen keeps the time it has been shown for,
  // and the video clock goes on from the picture it was frozen at.
  if (!paused)
    frame_timer += ClockNow() - ClockLastUpdated(vidclk);
  SetClockPaused(vidclk, paused, !paused);
  SetClockPaused(extclk, paused, true);
  SetClockPaused(audclk, paused, false);
  FPaused.store(paused, std::memory_order_relaxed);
}

// A step ends when the video (IsVideo) or the audio side has taken its
// item: its bit goes, and once no bit is left the player pauses again.
void TAVPlayer::FinishStepLocked(bool IsVideo) {
  if (FStep.load(std::memory_order_relaxed) == 0 || FPaused.load(std::memory_order_relaxed))
    return;
  const int bit = IsVideo ? 2 : 1;
  const int left = FStep.fetch_and(~bit, std::memory_order_relaxed) & ~bit;
  if (left == 0)
    TogglePauseLocked();
}
