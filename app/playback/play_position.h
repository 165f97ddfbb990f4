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
// position is not worth resuming.
inline constexpr double ResumeMargin = 30.0;

// Whether a medium left at Position of Duration is offered to resume there:
// more than ResumeMargin from its start and from its end of a known duration.
bool ResumeOffered(double Position, double Duration);
