/*
 * Decides whether a pairing attempt may go ahead and keeps the counts behind that decision: recent
 * failures over all peers, failures per certificate and a wait per address. Check only reads
 * these, so the outcome of an attempt has to be reported through Failed or Succeeded. A success
 * clears the address and the certificate but leaves the hourly count alone.
 */
#include "app/sharing/pairing_limits.h"

using share::TReason;

TReason TPairingLimits::Check(const QString& Address, const QByteArray& Fingerprint, int64_t NowMs,
                              int64_t& WaitMs) const {
  WaitMs = 0;
  // A pause or a block returns with WaitMs still 0, because waiting ends neither.
  if (FPaused)
    return TReason::Paused;
  if (const auto it = FIdentityFailures.find(Fingerprint); it != FIdentityFailures.end() && it->second >= MaxIdentityFailures)
    return TReason::Blocked;
  WaitMs = FThrottle.WaitFor(Address, NowMs);
  return WaitMs > 0 ? TReason::RetryLater : TReason::None;
}

int64_t TPairingLimits::Failed(const QString& Address, const QByteArray& Fingerprint, int64_t NowMs) {
  // Bounded: a flood of made-up certificates forgets the identities that
  // failed once before it forgets a blocked one.
  if (FIdentityFailures.size() >= MaxIdentities && !FIdentityFailures.contains(Fingerprint)) {
    std::erase_if(FIdentityFailures, [](const auto& E) { return E.second < MaxIdentityFailures; });
    if (FIdentityFailures.size() >= MaxIdentities)
      FIdentityFailures.erase(FIdentityFailures.begin());
  }
  ++FIdentityFailures[Fingerprint];
  while (!FRecentFailures.empty() && NowMs - FRecentFailures.front() >= HourMs)
    FRecentFailures.pop_front();
  // Times are appended in order, so the oldest is in front.
  FRecentFailures.push_back(NowMs);
  if (static_cast<int>(FRecentFailures.size()) >= MaxFailuresPerHour)
    FPaused = true;
  return FThrottle.Failed(Address, NowMs);
}

void TPairingLimits::Succeeded(const QString& Address, const QByteArray& Fingerprint) {
  FThrottle.Succeeded(Address);
  FIdentityFailures.erase(Fingerprint);
}

void TPairingLimits::Resume() {
  FPaused = false;
  // With the old times kept, one more failure could pause pairing again at once.
  FRecentFailures.clear();
}

QList<QByteArray> TPairingLimits::Blocked() const {
  QList<QByteArray> list;
  for (const auto& [fingerprint, failures] : FIdentityFailures)
    if (failures >= MaxIdentityFailures)
      list.append(fingerprint);
  return list;
}

void TPairingLimits::Unblock(const QByteArray& Fingerprint) { FIdentityFailures.erase(Fingerprint); }

void TPairingLimits::Restore(const QList<QByteArray>& Blocked, bool Paused) {
  // Starting at the threshold makes Check refuse the identity immediately.
  for (const QByteArray& fingerprint : Blocked)
    FIdentityFailures[fingerprint] = MaxIdentityFailures;
  FPaused = Paused;
}
