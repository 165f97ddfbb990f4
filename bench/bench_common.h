// Helpers shared by the benchmark programs: order statistics, a steady
// clock in milliseconds, waiting on the event loop, and the seek targets
// that our player and mpv both get.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace bench {

inline double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The q-quantile (0..1) by the nearest-rank method; NaN for no values.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  rank = std::clamp<size_t>(rank, 1, v.size());
  return v[rank - 1];
}

// The median, the mean of the two middle values for an even count.
inline double Median(std::vector<double> v) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs the event loop until Done() turns true (checked after every event
// and every few milliseconds) or TimeoutMs passes; returns Done().
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs) {
  if (Done())
    return true;
  QEventLoop loop;
  QTimer poll, deadline;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (Done())
      loop.quit();
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  deadline.setSingleShot(true);
  deadline.start(TimeoutMs);
  loop.exec();
  return Done();
}

// A pause that keeps serving the event loop (the player hands its events to
// the main thread and waits for them).
inline void Settle(int Ms) {
  WaitUntil([] { return false; }, Ms);
}

// Count seek targets spread over [Low, High], the same on every run and in
// every program: a small linear congruential generator, so that nothing
// depends on the standard library's distributions.
inline std::vector<double> SeekTargets(int Count, double Low, double High) {
  std::vector<double> out;
  uint32_t state = 20240611u;
  for (int i = 0; i < Count; ++i) {
    state = state * 1664525u + 1013904223u;
    const double u = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    out.push_back(Low + u * (High - Low));
  }
  return out;
}

// One figure for run.sh to pick up: "name value" on its own line.
inline void Report(const char* Name, double Value) {
  std::printf("%s %.3f\n", Name, Value);
  std::fflush(stdout);
}

// Audio goes to SDL's dummy driver unless the caller chose one; the widgets
// need no display.
inline void QuietEnvironment() {
  if (!std::getenv("SDL_AUDIODRIVER"))
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace bench

// CPU seconds (user and system) this process has used so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
