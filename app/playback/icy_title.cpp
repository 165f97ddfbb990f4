/*
 * Cuts the quoted title out of an in-stream metadata block by plain text search.
 */
#include "app/playback/icy_title.h"

QString IcyStreamTitle(const QString& Metadata) {
  static const QString key = QStringLiteral("StreamTitle='");
  const int start = Metadata.indexOf(key);
  if (start < 0)
    return {};
  const int from = start + key.size();
  int end = Metadata.indexOf(QLatin1String("';"), from);
  if (end < 0) {
    // The last field of a block may lack its ";".
    end = Metadata.lastIndexOf(QLatin1Char('\''));
    // In StreamTitle='Abc the last quote is the opening one, just before from, so the title runs
    // to the block's end.
    if (end < from)
      end = Metadata.size();
  }
  QString title = Metadata.mid(from, end - from);
  title.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
  return title.trimmed();
}
