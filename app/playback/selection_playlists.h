// Files chosen together, with each playlist among them replaced by its
// entries: what a selection plays when the open dialog, the command line,
// a drop, a second start or the bus names playlists.
#pragma once

#include "app/playback/media_selection.h"

#include <QHash>
#include <QString>
#include <QStringList>

struct TExpandedSelection {
  QStringList Paths;              // what plays, in order
  QHash<QString, QString> Titles; // the titles the lists give, by path
  QStringList Lists;              // the playlists that gave entries, as named
  // One sentence for each list that gives nothing (empty, unreadable or
  // naming nothing the player opens) or of which entries were skipped.
  QStringList Notes;
  // Entries past a list's bounds, and what was chosen after Limit paths had
  // been gathered (a list then counts as one: it is not read).
  int LeftOut = 0;
};

// Reads the local playlists of Chosen (by their extension; an HTTP Live
// Streaming list stays a medium) and keeps every other path as it is.
TExpandedSelection ExpandPlaylists(const QStringList& Chosen, int Limit = MaxSelection);
