// The playing speeds: the steps that the keys and the "Slower" and "Faster"
// buttons walk, and the filters that play a medium at a speed with its
// pitch kept.
#pragma once

#include <QString>

#include <array>

inline constexpr std::array<double, 10> SpeedSteps{0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3, 4};

// Steps steps from Rate (negative: slower), kept at the first and last
// step; a rate between two steps goes to the next one in that direction.
double SteppedSpeed(double Rate, int Steps);
// The step nearest to Rate (a rate asked for from outside: the bus).
double NearestSpeed(double Rate);

// The video filter of a speed: "setpts=2.0*PTS" at 0.5.
QString SpeedVideoFilter(double Rate);
// The audio filter: "atempo=0.5" at 0.5; the tempo filter takes no factor
// under 0.5, so slower speeds chain two.
QString SpeedAudioFilter(double Rate);
// The seek bar's maximum per second of the medium at Rate.
inline double SeekBarFactorOf(double Rate) { return 1.0 / Rate; }
// As the status bar shows it: "0.75×", "2×".
QString SpeedText(double Rate);
