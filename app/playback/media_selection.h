// Files chosen together in the open dialog, played one after another.
#pragma once

#include <QStringList>

inline constexpr int MaxSelection = 193;

struct TKeptSelection {
  QStringList Files; // the first MaxSelection, in order
  int LeftOut = 0;   // how many were not kept
};

TKeptSelection KeepSelection(const QStringList& Chosen);

// Whether the selection goes on to its next file: there is one (Playing <
// Last) and the medium playing has reached 99.5 % of a known duration, or
// the player reported its end (a medium whose audio ends early, or whose
// duration is unknown, never reaches that point).
bool SelectionGoesOn(int Playing, int Last, double Position, double Duration, bool Finished);
