#include "app/playback/subtitle_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

QString SubtitleFileBeside(const QString& MediaPath) {
  const QUrl url(MediaPath);
  if (MediaPath.isEmpty() || (url.scheme().size() > 1 && !url.isLocalFile()))
    return {};
  const QFileInfo media(url.isLocalFile() ? url.toLocalFile() : MediaPath);
  for (const char* suffix : {".srt", ".ass", ".vtt"}) {
    const QString candidate = media.path() + QLatin1Char('/') + media.completeBaseName() + QLatin1String(suffix);
    if (QFileInfo(candidate).isFile())
      return candidate;
  }
  return {};
}

QList<TSubtitleCue> LoadSubtitleFile(const QString& Path) {
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSubtitleFileBytes)
    return {};
  const QByteArray bytes = file.read(MaxSubtitleFileBytes);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError())
    text = QString::fromLatin1(bytes);
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  return ParseSubtitleFile(QFileInfo(Path).suffix(), text);
}
