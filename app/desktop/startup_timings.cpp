/*
 * Collects named steps with their time since construction and prints them to standard error as one
 * line; nothing is recorded when disabled or once that line is out.
 */
#include "app/desktop/startup_timings.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

TStartupTimings::TStartupTimings(bool Enabled) : FEnabled(Enabled) {
  FClock.start();
}

void TStartupTimings::Mark(const QString& Step) {
  // Dividing nanoseconds by 1e6 keeps the fraction: 41234567 becomes 41.234567 ms.
  if (FEnabled && !FPrinted)
    FSteps.emplace_back(Step, static_cast<double>(FClock.nsecsElapsed()) / 1e6);
}

QString TStartupTimings::Report() const {
  QStringList parts;
  // Starting from 0 makes the first step's increment its whole time: marks at 41.2 and 60.0 read
  // (+41.2) and (+18.8).
  double before = 0;
  for (const auto& [step, ms] : FSteps) {
    parts << QStringLiteral("%1 %2 (+%3)").arg(step, QString::number(ms, 'f', 1), QString::number(ms - before, 'f', 1));
    before = ms;
  }
  return QStringLiteral("quillon: start-up, ms since main: ") + parts.join(QStringLiteral(", "));
}

void TStartupTimings::Print() {
  if (!FEnabled || FPrinted)
    return;
  FPrinted = true;
  std::fprintf(stderr, "%s\n", qPrintable(Report()));
  std::fflush(stderr);
}

bool TimingsAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      return false;
    if (std::strcmp(argv[i], "--timings") == 0)
      return true;
  }
  return false;
}
