// White-box access to a player's private state, for the tests that check
// rules no public call exposes (the pending seek, the clocks' arithmetic).
#pragma once

#include "engine/av_player.h"
#include "engine/clock.h"
#include "engine/decoder.h"

struct TAVPlayerInspector {
  static int64_t SeekPos(const TAVPlayer& p) { return p.FSeekPos.load(); }
  static bool SeekReq(const TAVPlayer& p) { return p.FSeekReq.load(); }
  static bool StreamSwitchPending(const TAVPlayer& p) {
    return p.FVideoStreamChanged.load() || p.FAudioStreamChanged.load() || p.FSubtitleStreamChanged.load();
  }

  // Video clock at Video, the external clock (the master) at Master.
  static void SetClocks(TAVPlayer& p, double Video, double Master) {
    p.SetClockType(clExternal);
    InitClock(p.vidclk, &p.vidclk.serial);
    InitClock(p.extclk, &p.extclk.serial);
    SetClock(p.vidclk, Video, 0);
    SetClock(p.extclk, Master, 0);
  }
  static double TargetDelay(const TAVPlayer& p, double delay) { return p.TargetDelay(delay); }
  // The open video decoder's thread count; -1 without one.
  static int VideoDecoderThreads(const TAVPlayer& p) { return p.viddec ? p.viddec->avctx->thread_count : -1; }
};
