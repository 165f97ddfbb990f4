// TPairingLimits: how often pairing may be tried, so that guessing the
// four-digit code stays slow whoever guesses and from wherever.
//
// - Per address, a growing wait after each failure (TPairingThrottle).
// - Per peer identity (certificate fingerprint), MaxIdentityFailures
//   failures block it until the user unblocks it.
// - Across all peers, a budget of MaxFailuresPerHour failures within an
//   hour: when it is spent, pairing pauses until the user resumes it.
// With 10,000 codes and ten guesses an hour, half the codes take about
// three weeks of guessing, and the user is told at the tenth failure.
//
// A failure is an attempt whose code was put to the test and did not
// match, on either side. Times are milliseconds of a monotonic clock given
// by the caller.
#pragma once

#include "app/sharing/pairing_throttle.h"
#include "app/sharing/share_protocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>

class TPairingLimits {
public:
  static constexpr int MaxIdentityFailures = 3;
  static constexpr int MaxFailuresPerHour = 10;
  static constexpr int64_t HourMs = 3600 * 1000;
  static constexpr size_t MaxIdentities = 4096;

  // None when Address and Fingerprint may try now; else why not, with the
  // wait for RetryLater.
  share::TReason Check(const QString& Address, const QByteArray& Fingerprint, int64_t NowMs, int64_t& WaitMs) const;
  // Records a failed guess; returns the wait it imposes on Address.
  int64_t Failed(const QString& Address, const QByteArray& Fingerprint, int64_t NowMs);
  void Succeeded(const QString& Address, const QByteArray& Fingerprint);

  // What a previous run left waiting for the user.
  void Restore(const QList<QByteArray>& Blocked, bool Paused);
  bool Paused() const { return FPaused; }
  void Resume();
  QList<QByteArray> Blocked() const;
  void Unblock(const QByteArray& Fingerprint);

private:
  TPairingThrottle FThrottle;
  std::map<QByteArray, int> FIdentityFailures;
  std::deque<int64_t> FRecentFailures; // times of the failures of the last hour
  bool FPaused = false;
};
