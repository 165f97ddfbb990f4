/*
 * Holds the loop's points as two optionals filled in order, so B is never set without A. Mark
 * moves through the states none, A, both; JumpFrom and Text only read them.
 */
#include "app/playback/ab_loop.h"

#include "app/playback/play_position.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool TABLoop::Mark(double Position) {
  if (!std::isfinite(Position) || Position < 0)
    return false;
  if (!FA) {
    FA = Position;
    return true;
  }
  if (!FB) {
    // With A at 12.5, a mark at 12.55 is refused, while one at 10.0 gives A 10.0 and B 12.5.
    if (std::abs(Position - *FA) < MinimumLength)
      return false;
    FB = Position;
    if (*FB < *FA)
      std::swap(*FA, *FB);
    return true;
  }
  Clear();
  return true;
}

void TABLoop::Clear() {
  FA.reset();
  FB.reset();
}

std::optional<double> TABLoop::JumpFrom(double Position) const {
  if (Looping() && std::isfinite(Position) && Position >= *FB)
    return FA;
  return std::nullopt;
}

namespace {

// "h:mm:ss.t": a loop's points are finer than a second.
QString TenthsText(double Seconds) {
  // Cut, not rounded: 12.57 gives 125 tenths, shown as 12 seconds and ".5".
  const double tenths = std::floor(std::max(Seconds, 0.0) * 10);
  return QStringLiteral("%1.%2").arg(ClockText(std::floor(tenths / 10))).arg(static_cast<int>(std::fmod(tenths, 10)));
}

} // namespace

QString TABLoop::Text() const {
  if (!FA)
    return {};
  QString text = QStringLiteral("A %1").arg(TenthsText(*FA));
  if (FB)
    text += QStringLiteral(" - B %1").arg(TenthsText(*FB));
  return text;
}
