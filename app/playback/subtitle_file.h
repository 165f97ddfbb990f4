// A subtitle file beside a medium: "<base>.srt", "<base>.ass" or
// "<base>.vtt" in the medium's folder, read as a track of timed cues.
#pragma once

#include "app/playback/subtitle_text.h"

#include <QList>
#include <QString>

// Files larger than this are not subtitles worth reading.
inline constexpr qint64 MaxSubtitleFileBytes = 8 * 1024 * 1024;

// The first of "<base>.srt", "<base>.ass", "<base>.vtt" that exists beside
// the local file MediaPath (empty for none, and for addresses).
QString SubtitleFileBeside(const QString& MediaPath);

// The cues of a subtitle file (UTF-8, else Latin-1); none when it cannot be
// read or is too large.
QList<TSubtitleCue> LoadSubtitleFile(const QString& Path);
