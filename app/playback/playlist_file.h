// Playlist files: M3U and M3U8 (with "#EXTINF" titles), PLS and XSPF read
// into entries the player can open, and M3U8 written.
//
// An entry is an absolute local path or an address: relative paths are
// resolved against the list's folder, "file:" URLs become the paths they
// name, network addresses are kept as they are. Entries that are themselves
// playlists (the list itself included) are skipped, never followed, and so
// are addresses of schemes the player does not open from a list.
//
// Hostile lists are read with bounds: the file's size, the number of
// entries kept and the length of a line. Plain functions, any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A larger file is not read at all.
inline constexpr qint64 MaxPlaylistBytes = 4 * 1024 * 1024;
// Entries past this many are counted (Beyond) but not kept.
inline constexpr int MaxPlaylistEntries = 4096;
// A longer line (or XSPF location or title) is skipped.
inline constexpr int MaxPlaylistLine = 8192;

enum class TPlaylistFormat { None, M3U, M3U8, PLS, XSPF };

struct TPlaylistEntry {
  QString Path;  // an absolute local path or an address; never empty
  QString Title; // empty when the list gives none
  bool operator==(const TPlaylistEntry&) const = default;
};

struct TPlaylist {
  QList<TPlaylistEntry> Entries; // in the list's order, at most MaxPlaylistEntries
  int Beyond = 0;                // playable entries past MaxPlaylistEntries
  int Skipped = 0;               // other playlists, unopenable addresses, overlong lines
  // Why the list could not be read (empty when it was): the file is missing
  // or too large, or its text is not of its format.
  QString Error;
  // The file is an HTTP Live Streaming list (segments of one stream, not
  // media to play one after another): the player opens it as a medium.
  bool Stream = false;
};

// The format a path's extension names (.m3u .m3u8 .pls .xspf, any case);
// None for other names and for addresses other than "file:" URLs (an
// address ending in ".m3u8" is a stream the player opens itself).
TPlaylistFormat PlaylistFormatOf(const QString& Path);
inline bool IsPlaylistPath(const QString& Path) { return PlaylistFormatOf(Path) != TPlaylistFormat::None; }

// Parses Data as a playlist of Format (None: from the text alone). ListPath
// is the list's own absolute path: relative entries are resolved against
// its folder, and an entry naming it is skipped. Text that clearly belongs
// to another of the formats ("[playlist]", "<?xml", "#EXTM3U") is read as
// that format whatever the extension says.
TPlaylist ParsePlaylist(const QByteArray& Data, TPlaylistFormat Format, const QString& ListPath);

// Reads and parses the local playlist file Path (a path or a "file:" URL),
// at most MaxPlaylistBytes; only regular files are opened.
TPlaylist ReadPlaylistFile(const QString& Path);

// The entries as an M3U8 text: "#EXTM3U", then for each entry
// "#EXTINF:-1,Title" when it has a title, and its path made absolute (a
// path that cannot be written on one line as a "file:" URL) or its
// address. UTF-8, one "\n" after each line.
QByteArray M3U8Text(const QList<TPlaylistEntry>& Entries);

// Writes M3U8Text(Entries) to Path, replacing it whole or not at all;
// empty on success, else why it failed.
QString WritePlaylistFile(const QString& Path, const QList<TPlaylistEntry>& Entries);
