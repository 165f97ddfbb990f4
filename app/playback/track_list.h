// The entries of the audio and subtitle track menus, made from the
// player's stream lists: one per stream position, labelled with the
// stream's language and title from its metadata.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// What the menus need of one listed stream.
struct TStreamInfo {
  QStringList Metas; // "key=value" lines of the stream's metadata
  QString CodecName; // empty when unknown
};

// The value of the first "key=value" line of Metas whose key is Key
// (compared without case), trimmed; empty when there is none.
QString MetaValue(const QStringList& Metas, QLatin1String Key);

struct TTrackEntry {
  int Position = -1; // stream position in its list; -1 for "None"
  QString Label;
  bool Current = false;
};

// "Track 2: French - Commentary (aac)": the number from 1, the language
// (an ISO 639 code shown by its English name; "und" and unknown codes as
// written), the title, the codec. Parts that are missing are left out.
QString TrackLabel(int Position, const TStreamInfo& Stream);

// One entry per stream, the one at Current marked; WithNone puts a "None"
// entry (Position -1) first, marked when Current is -1 (another negative
// Current marks none of them).
std::vector<TTrackEntry> TrackEntries(const std::vector<TStreamInfo>& Streams, int Current, bool WithNone);
