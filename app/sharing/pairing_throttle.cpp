#include "app/sharing/pairing_throttle.h"

#include <algorithm>

int64_t TPairingThrottle::WaitFor(const QString& Address, int64_t NowMs) const {
  const auto it = FEntries.find(Address);
  return it == FEntries.end() ? 0 : std::max<int64_t>(0, it->second.NotBeforeMs - NowMs);
}

int64_t TPairingThrottle::Failed(const QString& Address, int64_t NowMs) {
  // Keep the table bounded: forget the addresses whose wait is over (they
  // start again at the shortest delay), and when every entry is still
  // waiting, the one free soonest.
  if (FEntries.size() >= MaxAddresses && !FEntries.contains(Address)) {
    std::erase_if(FEntries, [NowMs](const auto& E) { return E.second.NotBeforeMs <= NowMs; });
    if (FEntries.size() >= MaxAddresses)
      FEntries.erase(std::min_element(FEntries.begin(), FEntries.end(), [](const auto& A, const auto& B) {
        return A.second.NotBeforeMs < B.second.NotBeforeMs;
      }));
  }
  TEntry& e = FEntries[Address];
  e.Failures = std::min(e.Failures + 1, 30);
  const int64_t delay = std::min(MaxDelayMs, BaseDelayMs << (e.Failures - 1));
  e.NotBeforeMs = NowMs + delay;
  return delay;
}
