// Failed pairing attempts per peer address: after each failure the address
// must wait before its next attempt is even checked, and the wait doubles
// with every further failure (1 s, 2 s, 4 s, ... up to MaxDelayMs), so the
// 10,000 four-digit codes cannot be tried quickly. A success clears the
// address. Times are milliseconds of a monotonic clock given by the caller.
#pragma once

#include <QString>

#include <cstdint>
#include <map>

class TPairingThrottle {
public:
  static constexpr int64_t BaseDelayMs = 1000;
  static constexpr int64_t MaxDelayMs = 10 * 60 * 1000;
  static constexpr size_t MaxAddresses = 4096;

  // 0 when Address may try now, else the milliseconds left to wait.
  int64_t WaitFor(const QString& Address, int64_t NowMs) const;
  // Records a failure; returns the wait it imposes.
  int64_t Failed(const QString& Address, int64_t NowMs);
  void Succeeded(const QString& Address) { FEntries.erase(Address); }

private:
  struct TEntry {
    int Failures = 0;
    int64_t NotBeforeMs = 0;
  };
  std::map<QString, TEntry> FEntries;
};
