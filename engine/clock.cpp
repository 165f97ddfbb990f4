#include "engine/clock.h"

#include "medialib/av_api.h"

#include <cmath>

double ClockNow() { return static_cast<double>(AV.av_gettime_relative()) / 1000000.0; }

void InitClock(TClock& c, const std::atomic<int>* queue_serial) {
  c.speed = 1.0;
  c.paused = false;
  c.queue_serial = queue_serial;
  SetClock(c, NAN, -1);
}

double ClockTime(const TClock& c) {
  if (!c.queue_serial || c.queue_serial->load(std::memory_order_relaxed) != c.serial.load(std::memory_order_relaxed))
    return NAN;
  if (c.paused)
    return c.pts;
  const double t = ClockNow();
  return c.pts_drift + t - (t - c.last_updated) * (1.0 - c.speed);
}

void SetClockAt(TClock& c, double pts, int serial, double time) {
  c.pts = pts;
  c.last_updated = time;
  c.pts_drift = pts - time;
  c.serial.store(serial, std::memory_order_relaxed);
}

void SetClock(TClock& c, double pts, int serial) { SetClockAt(c, pts, serial, ClockNow()); }

void SetClockSpeed(TClock& c, double speed) {
  SetClock(c, ClockTime(c), c.serial.load(std::memory_order_relaxed));
  c.speed = speed;
}

void SyncClockTo(TClock& c, const TClock& slave) {
  const double clock = ClockTime(c);
  const double slaveClock = ClockTime(slave);
  if (!std::isnan(slaveClock) && (std::isnan(clock) || std::fabs(clock - slaveClock) > 10.0))
    SetClock(c, slaveClock, slave.serial.load(std::memory_order_relaxed));
}
