/*
 * Walks the chosen names in order: a name without a playlist extension passes straight through,
 * while a playlist is read from disk and replaced by its entries, or by a note when it cannot be
 * read or has none.
 */
#include "app/playback/selection_playlists.h"

#include "app/playback/playlist_file.h"

TExpandedSelection ExpandPlaylists(const QStringList& Chosen, int Limit) {
  TExpandedSelection out;
  for (const QString& chosen : Chosen) {
    // Tested before each choice, not inside a list: with Limit 10 and 9 paths gathered, a list of
    // 5 still brings Paths to 14.
    if (out.Paths.size() >= Limit) {
      ++out.LeftOut;
      continue;
    }
    if (!IsPlaylistPath(chosen)) {
      out.Paths << chosen;
      continue;
    }
    const TPlaylist list = ReadPlaylistFile(chosen);
    if (!list.Error.isEmpty()) {
      out.Notes << QStringLiteral("The playlist %1 could not be read: %2.").arg(chosen, list.Error);
      continue;
    }
    // Has to precede the empty test: a stream comes back with its entries cleared and would be
    // noted as an empty list.
    if (list.Stream) {
      out.Paths << chosen;
      continue;
    }
    if (list.Entries.isEmpty()) {
      out.Notes << (list.Skipped == 0 ? QStringLiteral("The playlist %1 is empty.").arg(chosen)
                                      : QStringLiteral("The playlist %1 names nothing that can be played: %2 "
                                                       "entries are other playlists or addresses of unknown kinds.")
                                            .arg(chosen)
                                            .arg(list.Skipped));
      continue;
    }
    if (list.Skipped > 0)
      out.Notes << QStringLiteral("%1 of the playlist %2 skipped: other playlists or addresses of unknown kinds.")
                       .arg(list.Skipped == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(list.Skipped),
                            chosen + (list.Skipped == 1 ? QStringLiteral(" was") : QStringLiteral(" were")));
    out.Lists << chosen;
    out.LeftOut += list.Beyond;
    for (const TPlaylistEntry& e : list.Entries) {
      out.Paths << e.Path;
      if (!e.Title.isEmpty())
        out.Titles.insert(e.Path, e.Title);
    }
  }
  return out;
}
