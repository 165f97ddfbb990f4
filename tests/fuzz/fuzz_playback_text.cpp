// Fuzz target: the text the playback reads from outside: a radio's
// in-stream metadata, a decoder's ASS event lines, subtitle files beside
// a medium, and a medium's path or address named into a screenshot's file
// name by a template. The first byte picks the reader (and the file's kind).
#include "app/capture/screenshot_files.h"
#include "app/playback/icy_title.h"
#include "app/playback/subtitle_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1)
    return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data + 1), static_cast<qsizetype>(Size - 1));
  switch (Data[0] % 7) {
  case 0:
    IcyStreamTitle(text);
    break;
  case 1:
    SubtitleEventText(text.section(QLatin1Char('\n'), 0, 0), text.section(QLatin1Char('\n'), 1));
    break;
  case 6: {
    // The template on the first line, the medium on the rest: the name
    // stays one plain file name of bounded length.
    const QString name = ScreenshotBaseName(text.section(QLatin1Char('\n'), 0, 0), text.section(QLatin1Char('\n'), 1),
                                            Size > 1 ? Data[1] * 60.5 : -1, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.toUtf8().size() > 200 || name.startsWith(QLatin1Char('.')))
      __builtin_trap();
    break;
  }
  default: {
    static const char* const kinds[] = {"srt", "vtt", "ass", "ssa"};
    const QList<TSubtitleCue> cues = ParseSubtitleFile(QLatin1String(kinds[Data[0] % 7 - 2]), text);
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
