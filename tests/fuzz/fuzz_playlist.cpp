// Fuzz target: playlist files (M3U, M3U8, PLS, XSPF) as a list from
// anywhere would hand them over. The first byte picks the format the name
// says (the text may still announce another); the rest is the file.
// Checked beyond the sanitizers: the bounds hold, no entry is empty, and
// what the writer makes of the entries reads back as the same entries.
#include "app/playback/playlist_file.h"

#include <QByteArray>
#include <QString>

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
  // The entries written as M3U8 read back as themselves (a line the writer
  // had to make longer than a line may be is skipped, and counted).
  if (list.Error.isEmpty() && !list.Stream) {
    const TPlaylist again = ParsePlaylist(M3U8Text(list.Entries), TPlaylistFormat::M3U8, QStringLiteral("/fuzz/x.m3u8"));
    if (!again.Error.isEmpty() || again.Stream || again.Entries.size() > list.Entries.size() ||
        again.Entries.size() + again.Skipped < list.Entries.size())
      __builtin_trap();
    if (again.Skipped == 0)
      for (qsizetype i = 0; i < list.Entries.size(); ++i)
        if (again.Entries[i].Path != list.Entries[i].Path)
          __builtin_trap();
  }
  return 0;
}
