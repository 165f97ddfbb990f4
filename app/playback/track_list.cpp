/*
 * Builds the track menu's entries from the streams' metadata. TrackEntries calls TrackLabel for
 * each stream, which looks up language and title with MetaValue and joins what it finds. An
 * entry's Position is the index into the given list, while the label counts from 1.
 */
#include "app/playback/track_list.h"

#include <QLocale>

QString MetaValue(const QStringList& Metas, QLatin1String Key) {
  for (const QString& line : Metas) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Splits at the first "=", so a value may contain more of them; a line with nothing before it
    // is passed over.
    if (eq > 0 && QStringView(line).left(eq).compare(Key, Qt::CaseInsensitive) == 0)
      return line.mid(eq + 1).trimmed();
  }
  return {};
}

namespace {

QString LanguageName(const QString& Code) {
  if (Code.isEmpty() || Code.compare(QLatin1String("und"), Qt::CaseInsensitive) == 0)
    return {};
  const QLocale::Language language = QLocale::codeToLanguage(Code.toLower());
  if (language == QLocale::AnyLanguage || language == QLocale::C)
    return Code;
  return QLocale::languageToString(language);
}

} // namespace

QString TrackLabel(int Position, const TStreamInfo& Stream) {
  QStringList parts;
  const QString language = LanguageName(MetaValue(Stream.Metas, QLatin1String("language")));
  if (!language.isEmpty())
    parts << language;
  const QString title = MetaValue(Stream.Metas, QLatin1String("title"));
  // A title that only repeats the language name is left out, so "French" is not shown twice.
  if (!title.isEmpty() && title != language)
    parts << title;
  QString label = QStringLiteral("Track %1").arg(Position + 1);
  if (!parts.isEmpty())
    label += QStringLiteral(": ") + parts.join(QStringLiteral(" - "));
  if (!Stream.CodecName.isEmpty())
    label += QStringLiteral(" (%1)").arg(Stream.CodecName);
  return label;
}

std::vector<TTrackEntry> TrackEntries(const std::vector<TStreamInfo>& Streams, int Current, bool WithNone) {
  std::vector<TTrackEntry> entries;
  if (WithNone)
    entries.push_back({-1, QStringLiteral("None"), Current == -1});
  for (int i = 0; i < static_cast<int>(Streams.size()); ++i)
    entries.push_back({i, TrackLabel(i, Streams[static_cast<size_t>(i)]), i == Current});
  return entries;
}
