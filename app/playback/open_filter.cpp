/*
 * Turns a bar-separated table of descriptions and patterns into Qt name filters, with the playlist
 * filter added last.
 */
#include "app/playback/open_filter.h"

const char* const OpenDialogFilterText =
    "MP4 | *.mp4;|WMV | *.wmv;|MPG | *.mpg;|AVI | *.avi;|FLV | *.flv;|All Video Files | *.avi;*.wmv;*.mpg;*.mp4;*.flv|"
    "MP3 | *.mp3;|WMA | *.wma;|WMV | *.wmv;|MPG | *.mpg;|WAV | *.wav;|All Audio Files | *.wma;*.mid;*.rmi;*.wav;*.mp3|"
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|Wmf | *.wmf;"
    "|All Picture Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf";

const char* const PlaylistFilter = "Playlists (*.m3u *.m3u8 *.pls *.xspf)";

QStringList NameFiltersFromText(const QString& Text) {
  const QStringList parts = Text.split(QLatin1Char('|'));
  QStringList filters;
  // Parts are read in pairs; testing i + 1 keeps parts[i + 1] in range when their number is odd.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    // The closing ";" leaves an empty piece that is skipped: "MP4 | *.mp4;" becomes "MP4 (*.mp4)".
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      if (!p.trimmed().isEmpty())
        patterns << p.trimmed();
    filters << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

QStringList OpenDialogFilters() {
  return NameFiltersFromText(QString::fromLatin1(OpenDialogFilterText)) << QString::fromLatin1(PlaylistFilter);
}
