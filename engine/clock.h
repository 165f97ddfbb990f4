// A presentation clock: the time of what is being presented, moving on with
// the monotonic clock at its speed, stale once its packet queue's serial
// moves past the serial of the data that set it.
//
// Clocks are set and read from several threads (the audio device's callback
// sets the audio clock, the refresh thread the video clock, the read thread
// the external clock at a seek, the host reads all of them for Position), so
// every field but serial lives under the clock's own lock and is reached
// only through the functions below. Lock order: a clock's lock is a leaf;
// nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <mutex>

struct TClock {
  mutable std::mutex Lock;
  double pts = 0;          // clock value at last_updated, seconds; under Lock
  double pts_drift = 0;    // pts - last_updated; under Lock
  double last_updated = 0; // monotonic time of the last set, seconds; under Lock
  double speed = 1.0;      // under Lock
  bool paused = false;     // frozen at pts; under Lock
  std::atomic<int> serial{-1};                    // serial of the data that set the clock
  const std::atomic<int>* queue_serial = nullptr; // serial of the queue the clock follows; under Lock
};

// The monotonic clock in seconds.
double ClockNow();

void InitClock(TClock& c, const std::atomic<int>* queue_serial);
// NaN when the clock has no queue or is stale; pts when paused.
double ClockTime(const TClock& c);
void SetClockAt(TClock& c, double pts, int serial, double time);
void SetClock(TClock& c, double pts, int serial);
// Sets the clock to its own time (keeping its serial), then its speed.
void SetClockSpeed(TClock& c, double speed);
double ClockSpeed(const TClock& c);
// The value of the last set, not moved on with time.
double ClockPts(const TClock& c);
// The value of the last set, not moved on with time; NaN when the clock has
// no queue or is stale.
double ClockStamp(const TClock& c);
// Monotonic time of the last set.
double ClockLastUpdated(const TClock& c);
// Freezes the clock or lets it run; with Restamp it is first set to its own
// time (keeping its serial), so that it goes on from there.
void SetClockPaused(TClock& c, bool paused, bool Restamp);
// Sets c from slave when slave has a value and c has none or is more than
// 10 s away from it.
void SyncClockTo(TClock& c, const TClock& slave);
