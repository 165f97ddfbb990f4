// Fuzz target: playlist files (M3U, M3U8, PLS, XSPF) as a list from
// anywhere would hand them over. The first byte picks the format the name
// says (the text may still announce another); the rest is the file.
// Checked beyond the sanitizers: the bounds hold, no entry is empty, and
// what the writer makes of the entries reads back as the same entries.
#include "app/playback/playlist_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1)
    return 0;
  static const TPlaylistFormat formats[] = {TPlaylistFormat::M3U, TPlaylistFormat::M3U8, TPlaylistFormat::PLS,
                                            TPlaylistFormat::XSPF, TPlaylistFormat::None};
  static const char* const names[] = {"/fuzz/list.m3u", "/fuzz/list.m3u8", "/fuzz/list.pls", "/fuzz/list.xspf",
                                      "/fuzz/list"};
  const size_t pick = Data[0] % 5;
  const QByteArray text(reinterpret_cast<const char*>(Data + 1), static_cast<qsizetype>(Size - 1));
  const TPlaylist list = ParsePlaylist(text, formats[pick], QString::fromLatin1(names[pick]));
  if (list.Entries.size() > MaxPlaylistEntries || list.Beyond < 0 || list.Skipped < 0)
    __builtin_trap();
  if (!list.Error.isEmpty() && list.Stream)
    __builtin_trap();
  for (const TPlaylistEntry& e : list.Entries)
    if (e.Path.trimmed().isEmpty() || IsPlaylistPath(e.Path) || e.Title.size() > MaxPlaylistLine)
      __builtin_trap();
  // The entries written as M3U8 read back as themselves, in order (a line
  // the writer had to make longer than a line may be is skipped, and a name
  // that no line can hold is left out).
  if (list.Error.isEmpty() && !list.Stream) {
    const TPlaylist again = ParsePlaylist(M3U8Text(list.Entries), TPlaylistFormat::M3U8, QStringLiteral("/fuzz/x.m3u8"));
    if (!again.Error.isEmpty() || again.Stream)
      __builtin_trap();
    qsizetype j = 0;
    for (const TPlaylistEntry& e : again.Entries) {
      while (j < list.Entries.size() && list.Entries[j].Path != e.Path)
        ++j;
      if (j++ == list.Entries.size())
        __builtin_trap();
    }
    if (again.Skipped == 0 && again.Entries.size() < list.Entries.size()) {
      // Only names the writer cannot hold go missing.
      QStringList back;
      for (const TPlaylistEntry& e : again.Entries)
        back << e.Path;
      QList<TPlaylistEntry> missing;
      for (const TPlaylistEntry& e : list.Entries)
        if (!back.contains(e.Path))
          missing.append(e);
      if (M3U8Text(missing) != "#EXTM3U\n")
        __builtin_trap();
    }
  }
  return 0;
}
