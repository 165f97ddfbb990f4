// Subtitle lines as text to draw: the ASS event lines the decoder gives for
// text subtitles, and the cue files (SubRip, WebVTT, ASS/SSA) that can sit
// beside a medium.
#pragma once

#include <QList>
#include <QString>

// The text of an ASS event line, either a decoder's
// "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text" or a
// file's "Dialogue: Layer,Start,End,Style,Name,MarginL,MarginR,MarginV,Effect,Text",
// without its override blocks ("{...}"), "\N" and "\n" as line breaks and
// "\h" as a blank.
QString AssLineText(const QString& Line);

// What to draw for a subtitle event: its plain text when it has one, else
// the text of its ASS line.
QString SubtitleEventText(const QString& Text, const QString& Ass);

struct TSubtitleCue {
  double Start = 0; // seconds
  double End = 0;   // seconds, > Start
  QString Text;
};

// The cues of a subtitle file's contents, in the order of their start
// times. Format by the file's suffix: "srt", "vtt" or "ass"/"ssa" (any
// case); anything else gives none. Cues that cannot be read are skipped.
QList<TSubtitleCue> ParseSubtitleFile(const QString& Suffix, const QString& Contents);

// The text due at Seconds (cues that overlap are joined by a line break);
// empty when none is due.
QString CueTextAt(const QList<TSubtitleCue>& Cues, double Seconds);
