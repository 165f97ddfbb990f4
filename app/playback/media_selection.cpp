/*
 * Caps a file selection and decides when playback moves to its next entry.
 */
#include "app/playback/media_selection.h"

TKeptSelection KeepSelection(const QStringList& Chosen) {
  TKeptSelection kept;
  kept.Files = Chosen.mid(0, MaxSelection);
  kept.LeftOut = static_cast<int>(Chosen.size() - kept.Files.size());
  return kept;
}

bool SelectionGoesOn(int Playing, int Last, double Position, double Duration, bool Finished) {
  if (Last <= 0 || Playing >= Last)
    return false;
  // A 200 s medium moves on from 199 s; without a known duration only Finished counts.
  return Finished || (Duration > 0 && Position >= Duration - 0.005 * Duration);
}
