// The three playing speeds of the toolbar: the filters they set and how far
// the seek bar's maximum stretches with them.
#pragma once

enum class TPlaySpeed { Normal, Slower, Faster };

struct TSpeedPreset {
  const char* VideoFilter;
  const char* AudioFilter;
  double MaximumFactor; // seek bar's maximum = duration x this
};

constexpr TSpeedPreset SpeedPreset(TPlaySpeed Speed) {
  switch (Speed) {
  case TPlaySpeed::Slower:
    return {"setpts=2.0*PTS", "atempo=0.5", 2.0};
  case TPlaySpeed::Faster:
    return {"setpts=0.5*PTS", "atempo=2.0", 0.5};
  case TPlaySpeed::Normal:
  default:
    return {"setpts=1.0*PTS", "atempo=1.0", 1.0};
  }
}
