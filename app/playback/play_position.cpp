/*
 * Formats clock times and does the arithmetic for seeking and resuming, without any state.
 */
#include "app/playback/play_position.h"

#include <cmath>

QString ClockText(double Seconds) {
  if (!std::isfinite(Seconds) || Seconds < 0)
    Seconds = 0;
  // 3725.9 is cut to 3725 and shows as 1:02:05.
  const long long total = static_cast<long long>(std::floor(Seconds));
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600)
      .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

double SeekSecond(double Seconds) {
  return std::floor(Seconds + 0.5);
}

bool ResumeOffered(double Position, double Duration, double Margin) {
  if (!std::isfinite(Margin) || Margin < 0)
    Margin = 0;
  // With a margin of 30, a 100 s medium qualifies strictly between 30 and 70 s, and a 60 s one
  // nowhere.
  return std::isfinite(Position) && std::isfinite(Duration) && Duration > 0 && Position > Margin &&
         Position < Duration - Margin;
}
