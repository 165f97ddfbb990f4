// Fuzz target: the texts that come with a medium from outside: a subtitle
// file of arbitrary bytes, read into cues and asked for the text due at a
// few times, and an ICY metadata text with its headers, read for the title
// the desktop is shown.
#include "app/desktop/now_playing.h"
#include "app/playback/subtitle_file.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const QByteArray bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  const std::vector<TSubtitleCue> cues = ParseSubtitleFile(bytes);
  for (const TSubtitleCue& cue : cues)
    if (!(cue.End > cue.Start) || cue.Text.isEmpty())
      __builtin_trap();
  for (double t : {0.0, 1.5, 60.0, 3600.0})
    (void)SubtitleTextAt(cues, t);
  const QString text = QString::fromUtf8(bytes);
  const qsizetype half = text.size() / 2;
  (void)NowPlaying({text.left(half)}, text.mid(half), text, text.left(half));
  return 0;
}
