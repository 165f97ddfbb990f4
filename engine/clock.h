// A presentation clock: the time of what is being presented, moving on with
// the monotonic clock at its speed, stale once its packet queue's serial
// moves past the serial of the data that set it.
#pragma once

#include <atomic>

struct TClock {
  double pts = 0;          // clock value at last_updated, seconds
  double pts_drift = 0;    // pts - last_updated
  double last_updated = 0; // monotonic time of the last set, seconds
  double speed = 1.0;
  std::atomic<int> serial{-1};                     // serial of the data that set the clock
  bool paused = false;                             // frozen at pts
  const std::atomic<int>* queue_serial = nullptr;  // serial of the queue the clock follows
};

// The monotonic clock in seconds.
double ClockNow();

void InitClock(TClock& c, const std::atomic<int>* queue_serial);
// NaN when the clock has no queue or is stale; pts when paused.
double ClockTime(const TClock& c);
void SetClockAt(TClock& c, double pts, int serial, double time);
void SetClock(TClock& c, double pts, int serial);
void SetClockSpeed(TClock& c, double speed);
// Sets c from slave when slave has a value and c has none or is more than
// 10 s away from it.
void SyncClockTo(TClock& c, const TClock& slave);
