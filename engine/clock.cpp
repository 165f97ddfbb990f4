/*
 * Extrapolates a media time from the last value set: a set stores that value's offset from
 * monotonic time, and a read adds the current time back, corrected for speed. Values are written
 * through SetLocked and moved on by TimeLocked, both under the clock's lock.
 */
#include "engine/clock.h"

#include "medialib/av_api.h"

#include <cmath>

namespace {

// The functions below with the clock's lock held.
double TimeLocked(const TClock& c, double now) {
  // Tested before paused, so a paused clock also reads NaN once its queue's serial moves on.
  if (!c.queue_serial || c.queue_serial->load(std::memory_order_relaxed) != c.serial.load(std::memory_order_relaxed))
    return NAN;
  if (c.paused)
    return c.pts;
  // Set to 10 at time 100, the drift is -90; at 104 this gives 14 at speed 1.0 and 12 at speed
  // 0.5.
  return c.pts_drift + now - (now - c.last_updated) * (1.0 - c.speed);
}

void SetLocked(TClock& c, double pts, int serial, double time) {
  c.pts = pts;
  c.last_updated = time;
  c.pts_drift = pts - time;
  c.serial.store(serial, std::memory_order_relaxed);
}

} // namespace

double ClockNow() { return static_cast<double>(AV.av_gettime_relative()) / 1000000.0; }

void InitClock(TClock& c, const std::atomic<int>* queue_serial) {
  std::lock_guard guard(c.Lock);
  c.speed = 1.0;
  c.paused = false;
  c.queue_serial = queue_serial;
  SetLocked(c, NAN, -1, ClockNow());
}

double ClockTime(const TClock& c) {
  const double now = ClockNow();
  std::lock_guard guard(c.Lock);
  return TimeLocked(c, now);
}

void SetClockAt(TClock& c, double pts, int serial, double time) {
  std::lock_guard guard(c.Lock);
  SetLocked(c, pts, serial, time);
}

void SetClock(TClock& c, double pts, int serial) { SetClockAt(c, pts, serial, ClockNow()); }

void SetClockSpeed(TClock& c, double speed) {
  const double now = ClockNow();
  std::lock_guard guard(c.Lock);
  // Re-anchored under the old speed first; otherwise the new speed would also apply to the time
  // already elapsed since the last set.
  SetLocked(c, TimeLocked(c, now), c.serial.load(std::memory_order_relaxed), now);
  c.speed = speed;
}

double ClockSpeed(const TClock& c) {
  std::lock_guard guard(c.Lock);
  return c.speed;
}

double ClockPts(const TClock& c) {
  std::lock_guard guard(c.Lock);
  return c.pts;
}

double ClockStamp(const TClock& c) {
  std::lock_guard guard(c.Lock);
  if (!c.queue_serial || c.queue_serial->load(std::memory_order_relaxed) != c.serial.load(std::memory_order_relaxed))
    return NAN;
  return c.pts;
}

double ClockLastUpdated(const TClock& c) {
  std::lock_guard guard(c.Lock);
  return c.last_updated;
}

void SetClockPaused(TClock& c, bool paused, bool Restamp) {
  const double now = ClockNow();
  std::lock_guard guard(c.Lock);
  if (Restamp)
    SetLocked(c, TimeLocked(c, now), c.serial.load(std::memory_order_relaxed), now);
  // Changed after the restamp, which needs the old state: resuming then continues from the frozen
  // pts instead of jumping ahead by the pause's length.
  c.paused = paused;
}

void SyncClockTo(TClock& c, const TClock& slave) {
  // Read before c's lock is taken, so two clock locks are never held together.
  const double slaveClock = ClockTime(slave);
  if (std::isnan(slaveClock))
    return;
  const int slaveSerial = slave.serial.load(std::memory_order_relaxed);
  const double now = ClockNow();
  std::lock_guard guard(c.Lock);
  const double clock = TimeLocked(c, now);
  if (std::isnan(clock) || std::fabs(clock - slaveClock) > 10.0)
    SetLocked(c, slaveClock, slaveSerial, now);
}
