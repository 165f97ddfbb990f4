// Fuzz target: the text the playback reads from outside: a radio's
// in-stream metadata, a decoder's ASS event lines and subtitle files beside
// a medium. The first byte picks the reader (and the file's kind).
#include "app/playback/icy_title.h"
#include "app/playback/subtitle_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1)
    return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data + 1), static_cast<qsizetype>(Size - 1));
  switch (Data[0] % 6) {
  case 0:
    IcyStreamTitle(text);
    break;
  case 1:
    SubtitleEventText(text.section(QLatin1Char('\n'), 0, 0), text.section(QLatin1Char('\n'), 1));
    break;
  default: {
    static const char* const kinds[] = {"srt", "vtt", "ass", "ssa"};
    const QList<TSubtitleCue> cues = ParseSubtitleFile(QLatin1String(kinds[Data[0] % 6 - 2]), text);
    for (const TSubtitleCue& c : cues)
      if (!(c.End > c.Start))
        __builtin_trap();
    if (!cues.isEmpty())
      CueTextAt(cues, cues.first().Start);
    break;
  }
  }
  return 0;
}
