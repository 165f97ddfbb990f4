// Times as the window shows them, where a seek lands, and when a medium is
// worth resuming.
#pragma once

#include <QString>

// "h:mm:ss" (hours unpadded, at least "0:00:00"); negative, NaN or infinite
// times show as "0:00:00".
QString ClockText(double Seconds);

// The whole second a seek to Seconds goes to (nearest, halves up).
double SeekSecond(double Seconds);

// Seconds from a medium's start and from its end within which a left
// position is not worth resuming, unless the settings say otherwise; and
// the most the settings may say.
inline constexpr int DefaultResumeMargin = 30;
inline constexpr int MaxResumeMargin = 3600;

// Whether a medium left at Position of Duration is offered to resume there:
// more than Margin seconds from its start and from its end of a known
// duration. A margin of 0 offers every position inside the medium.
bool ResumeOffered(double Position, double Duration, double Margin = DefaultResumeMargin);
