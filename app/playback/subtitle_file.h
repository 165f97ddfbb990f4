// Subtitle files loaded beside a medium: SubRip (.srt), WebVTT (.vtt) and
// Advanced SubStation (.ass, .ssa), read into timed plain-text cues.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct TSubtitleCue {
  double Start = 0; // seconds
  double End = 0;   // seconds, after Start
  QString Text;     // plain text, lines separated by '\n'
};

// The largest subtitle file read; a bigger one is refused.
inline constexpr qint64 MaxSubtitleFileSize = 16 * 1024 * 1024;

// The cues of a subtitle file's bytes (UTF-8, or Latin-1 when not valid
// UTF-8), sorted by start. The format is recognised from the content: ASS
// and SSA by their "Dialogue:" lines, SubRip and WebVTT by their "-->"
// timing lines. Markup (tags, override blocks) is removed. Malformed cues
// are skipped; what is not a subtitle file gives no cues.
std::vector<TSubtitleCue> ParseSubtitleFile(const QByteArray& Bytes);

// The text due at Time: the texts of every cue with Start <= Time < End,
// one under the other; empty when none is due.
QString SubtitleTextAt(const std::vector<TSubtitleCue>& Cues, double Time);
