/*
 * Picks the title, artist and album by trying sources in turn, each asked only while the title is
 * still empty.
 */
#include "app/desktop/now_playing.h"

#include "app/playback/icy_title.h"
#include "app/playback/track_list.h"

#include <QFileInfo>
#include <QUrl>

namespace {

// Header names match in any case, and just the first colon splits a line, so a station name may
// contain more. The first icy-name line decides, even when its value is blank.
QString IcyName(const QString& Headers) {
  for (const QString& line : Headers.split(QLatin1Char('\n'))) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0 && line.left(colon).trimmed().compare(QLatin1String("icy-name"), Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

QString FileTitle(const QString& Path) {
  const QUrl url(Path);
  // A one-letter scheme is taken for a drive letter, as in C:, and the text for a path. An address
  // without a last segment is shown whole.
  if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1 && !url.isLocalFile()) {
    const QString name = url.fileName();
    return name.isEmpty() ? Path : name;
  }
  const QString local = url.isLocalFile() ? url.toLocalFile() : Path;
  return QFileInfo(local).fileName();
}

} // namespace

TNowPlaying NowPlaying(const QStringList& Metadatas, const QString& IcyMeta, const QString& IcyHeaders, const QString& Path) {
  TNowPlaying n;
  n.Title = MetaValue(Metadatas, QLatin1String("title"));
  if (n.Title.isEmpty())
    n.Title = IcyStreamTitle(IcyMeta);
  if (n.Title.isEmpty())
    n.Title = IcyName(IcyHeaders);
  if (n.Title.isEmpty())
    n.Title = FileTitle(Path);
  const QString artist = MetaValue(Metadatas, QLatin1String("artist"));
  if (!artist.isEmpty())
    n.Artists << artist;
  n.Album = MetaValue(Metadatas, QLatin1String("album"));
  return n;
}
