/*
 * Turns subtitle text, either one event line or the contents of a whole cue file, into plain text
 * and finds the text due at a given time. ParseSubtitleFile unifies the line ends and picks a
 * parser by suffix; both parsers pass their times through CueTime and their cues through AddCue.
 * The cues are then sorted by start, an order CueTextAt depends on. AssText serves single event
 * lines and ASS files alike. No state is kept between calls.
 */
#include "app/playback/subtitle_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The text after Count commas; none when the line has fewer.
std::optional<QString> AfterFields(const QString& Line, int Count) {
  int at = 0;
  // Only the first Count commas separate fields, so commas in the spoken text stay: "a,b,Yes, sir"
  // with Count 2 gives "Yes, sir".
  for (int i = 0; i < Count; ++i) {
    const int comma = Line.indexOf(QLatin1Char(','), at);
    if (comma < 0)
      return std::nullopt;
    at = comma + 1;
  }
  return Line.mid(at);
}

// Lines trimmed, empty ones at either end dropped.
QString TidyLines(const QString& Text) {
  QStringList lines = Text.split(QLatin1Char('\n'));
  for (QString& l : lines)
    l = l.trimmed();
  while (!lines.isEmpty() && lines.first().isEmpty())
    lines.removeFirst();
  while (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines.join(QLatin1Char('\n'));
}

// An ASS Text field as plain text.
QString AssText(const QString& Field) {
  QString out;
  out.reserve(Field.size());
  for (int i = 0; i < Field.size(); ++i) {
    const QChar c = Field[i];
    if (c == QLatin1Char('{')) {
      // The loop's own step moves past the closing brace. An override block that is never closed
      // drops the rest of the field.
      const int close = Field.indexOf(QLatin1Char('}'), i);
      if (close < 0)
        break;
      i = close;
    } else if (c == QLatin1Char('\\') && i + 1 < Field.size() &&
               (Field[i + 1] == QLatin1Char('N') || Field[i + 1] == QLatin1Char('n'))) {
      out += QLatin1Char('\n');
      ++i;
    } else if (c == QLatin1Char('\\') && i + 1 < Field.size() && Field[i + 1] == QLatin1Char('h')) {
      out += QLatin1Char(' ');
      ++i;
    } else if (c != QLatin1Char('\r')) {
      out += c;
    }
  }
  return TidyLines(out);
}

// "[h:]mm:ss[.,]fff" as seconds; none when it does not read (minutes or
// seconds of 60 and more after the first field included).
std::optional<double> CueTime(const QString& Text) {
  const QStringList parts = Text.trimmed().split(QLatin1Char(':'));
  if (parts.size() < 2 || parts.size() > 3)
    return std::nullopt;
  double seconds = 0;
  for (int i = 0; i < parts.size(); ++i) {
    QString p = parts[i].trimmed();
    if (i == parts.size() - 1)
      p.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = p.toDouble(&ok);
    if (!ok || v < 0 || !std::isfinite(v) || p.contains(QLatin1Char('e'), Qt::CaseInsensitive))
      return std::nullopt;
    if (i > 0 && v >= 60) // minutes and seconds after the first field
      return std::nullopt;
    // Each field shifts the earlier ones up by 60: "00:01:02,500" goes 0, 1, then 1 * 60 + 2.5 =
    // 62.5.
    seconds = seconds * 60 + v;
  }
  return seconds;
}

// SubRip and WebVTT markup: tags removed, the usual entities decoded.
QString PlainCueText(const QString& Text) {
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  QString t = Text;
  // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" stays as the visible text
  // "<b>".
  t.remove(tags);
  t.replace(QLatin1String("&lt;"), QLatin1String("<"));
  t.replace(QLatin1String("&gt;"), QLatin1String(">"));
  t.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  // Decoded last, so that "&amp;lt;" ends as "&lt;" and is not decoded twice into "<".
  t.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return TidyLines(t);
}

// Both parsers rely on this check: a time that did not read, an end not after the start or a text
// left empty without its markup drops the cue.
void AddCue(QList<TSubtitleCue>& Cues, std::optional<double> Start, std::optional<double> End, const QString& Text) {
  if (Start && End && *End > *Start && !Text.isEmpty())
    Cues.append({*Start, *End, Text});
}

// SubRip and WebVTT: a line with "-->" starts a cue, its text runs to the
// next blank line.
QList<TSubtitleCue> ParseTimedBlocks(const QStringList& Lines) {
  QList<TSubtitleCue> cues;
  for (int i = 0; i < Lines.size(); ++i) {
    const int arrow = Lines[i].indexOf(QLatin1String("-->"));
    if (arrow < 0)
      continue;
    const std::optional<double> start = CueTime(Lines[i].left(arrow));
    // WebVTT puts cue settings after the end time.
    const std::optional<double> end = CueTime(Lines[i].mid(arrow + 3).trimmed().section(QLatin1Char(' '), 0, 0));
    QStringList text;
    // Moves i over the text lines, so the outer loop resumes behind them. A further timing line
    // also ends the text, which keeps the next cue when the blank line between them is absent.
    while (i + 1 < Lines.size() && !Lines[i + 1].trimmed().isEmpty() && !Lines[i + 1].contains(QLatin1String("-->")))
      text << Lines[++i];
    AddCue(cues, start, end, PlainCueText(text.join(QLatin1Char('\n'))));
  }
  return cues;
}

// ASS/SSA: the Dialogue lines of [Events], read by that section's Format.
QList<TSubtitleCue> ParseAss(const QStringList& Lines) {
  QList<TSubtitleCue> cues;
  bool events = false;
  QStringList format;
  for (const QString& raw : Lines) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      events = line.compare(QLatin1String("[Events]"), Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!events)
      continue;
    if (line.startsWith(QLatin1String("Format:"), Qt::CaseInsensitive)) {
      format.clear();
      for (const QString& f : line.mid(7).split(QLatin1Char(',')))
        format << f.trimmed().toLower();
      continue;
    }
    if (!line.startsWith(QLatin1String("Dialogue:"), Qt::CaseInsensitive) || format.isEmpty())
      continue;
    const int startField = format.indexOf(QStringLiteral("start"));
    const int endField = format.indexOf(QStringLiteral("end"));
    const int textField = format.indexOf(QStringLiteral("text"));
    // Text has to be the last column, because it alone may contain commas; a Format with another
    // order gives no cues.
    if (startField < 0 || endField < 0 || textField != format.size() - 1)
      continue;
    const QString body = line.mid(9);
    const std::optional<QString> text = AfterFields(body, textField);
    if (!text)
      continue;
    // Only the part before the text is split, so the column numbers found in Format fit these
    // fields.
    const QStringList fields = body.left(body.size() - text->size()).split(QLatin1Char(','));
    AddCue(cues, CueTime(fields.value(startField)), CueTime(fields.value(endField)), AssText(*text));
  }
  return cues;
}

} // namespace

QString AssLineText(const QString& Line) {
  const bool dialogue = Line.startsWith(QLatin1String("Dialogue:"));
  // A file's line has nine fields before its text, a decoder's has eight. With fewer commas the
  // result is empty.
  const std::optional<QString> text = AfterFields(dialogue ? Line.mid(9) : Line, dialogue ? 9 : 8);
  return text ? AssText(*text) : QString();
}

QString SubtitleEventText(const QString& Text, const QString& Ass) {
  const QString plain = TidyLines(Text);
  return plain.isEmpty() ? AssLineText(Ass) : plain;
}

QList<TSubtitleCue> ParseSubtitleFile(const QString& Suffix, const QString& Contents) {
  QString text = Contents;
  // The pairs are replaced first; otherwise each "\r\n" would become two line breaks, and the
  // blank line after a timing line would end its cue without text.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = text.split(QLatin1Char('\n'));
  const QString suffix = Suffix.toLower();
  QList<TSubtitleCue> cues;
  if (suffix == QLatin1String("srt") || suffix == QLatin1String("vtt"))
    cues = ParseTimedBlocks(lines);
  else if (suffix == QLatin1String("ass") || suffix == QLatin1String("ssa"))
    cues = ParseAss(lines);
  // Stable, so cues with the same start keep the file's order and are drawn one under the other in
  // it.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const TSubtitleCue& a, const TSubtitleCue& b) { return a.Start < b.Start; });
  return cues;
}

QString CueTextAt(const QList<TSubtitleCue>& Cues, double Seconds) {
  QStringList due;
  for (const TSubtitleCue& c : Cues) {
    // The cues are sorted by start, so none after this one can be due.
    if (c.Start > Seconds)
      break;
    if (Seconds < c.End)
      due << c.Text;
  }
  return due.join(QLatin1Char('\n'));
}
