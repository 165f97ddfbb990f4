// TStartupTimings: where the program's start spends its time. With
// --timings each step's time since main() began goes to standard error,
// once the first picture is shown (or the window, when nothing plays).
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <utility>
#include <vector>

class TStartupTimings {
public:
  // Starts the clock; records nothing unless Enabled.
  explicit TStartupTimings(bool Enabled);

  bool Enabled() const { return FEnabled; }
  // The step just ended.
  void Mark(const QString& Step);
  // "quillon: start-up, ms since main: Qt application 41.2 (+41.2), ...":
  // each step's time and how long it took after the one before.
  QString Report() const;
  // Writes the report to standard error, the first time only.
  void Print();

private:
  QElapsedTimer FClock;
  bool FEnabled;
  bool FPrinted = false;
  std::vector<std::pair<QString, double>> FSteps; // step, milliseconds since the start
};

// Whether the program's arguments ask for the timings (before "--").
bool TimingsAsked(int argc, char** argv);
