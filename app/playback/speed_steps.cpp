/*
 * Moves a playing rate along the fixed steps and writes rates as FFmpeg filter text. The stepping
 * functions give back a member of SpeedSteps for whatever rate comes in, 1 for one that is not
 * finite and positive. The filter functions use the rate as it is and need it above zero.
 */
#include "app/playback/speed_steps.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr double Tolerance = 1e-9;

// A factor written with as few decimals as it needs, at least one:
// "2.0", "0.25".
QString Decimal(double Value) {
  QString text = QString::number(Value, 'f', 6);
  while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
    text.chop(1);
  return text;
}

// True when six decimals hold the value: 0.8 passes, 1/3 reads back as 0.333333 and fails.
bool ExactlyWritten(double Value) {
  return std::abs(Decimal(Value).toDouble() - Value) < Tolerance;
}

} // namespace

double SteppedSpeed(double Rate, int Steps) {
  if (Steps == 0 || !std::isfinite(Rate) || Rate <= 0)
    return NearestSpeed(Rate);
  const int last = static_cast<int>(SpeedSteps.size()) - 1;
  auto step = [](int i) { return SpeedSteps[static_cast<size_t>(i)]; };
  // The step at Rate, or the first one past it in the direction of travel
  // (which is then the first step taken).
  int i;
  if (Steps > 0) {
    i = 0;
    while (i < last && step(i) < Rate - Tolerance)
      ++i;
    // Landing past Rate already used one step: from 1.1 with Steps 1, i is at 1.25 and nothing
    // more is added.
    if (step(i) > Rate + Tolerance)
      --Steps;
  } else {
    i = last;
    while (i > 0 && step(i) > Rate + Tolerance)
      --i;
    if (step(i) < Rate - Tolerance)
      ++Steps;
  }
  return step(std::clamp(i + Steps, 0, last));
}

double NearestSpeed(double Rate) {
  if (!std::isfinite(Rate) || Rate <= 0)
    return 1;
  // On a tie the slower step wins, as min_element keeps the first: 2.5 gives 2.
  return *std::min_element(SpeedSteps.begin(), SpeedSteps.end(),
                           [Rate](double a, double b) { return std::abs(a - Rate) < std::abs(b - Rate); });
}

QString SpeedVideoFilter(double Rate) {
  const double factor = 1.0 / Rate;
  // At 0.75 the factor 1.333... would be rounded, so the rate is written as a divisor:
  // "setpts=PTS/0.75".
  if (ExactlyWritten(factor))
    return QStringLiteral("setpts=%1*PTS").arg(Decimal(factor));
  return QStringLiteral("setpts=PTS/%1").arg(Decimal(Rate));
}

QString SpeedAudioFilter(double Rate) {
  QStringList chain;
  double rest = Rate;
  while (rest < 0.5 - Tolerance) {
    chain << QStringLiteral("atempo=0.5");
    rest /= 0.5;
  }
  chain << QStringLiteral("atempo=%1").arg(Decimal(rest));
  return chain.join(QLatin1Char(','));
}

QString SpeedText(double Rate) {
  QString text = QString::number(Rate, 'f', 2);
  while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
    text.chop(1);
  return text + QChar(0x00D7);
}
