/*
 * Turns the bytes of a subtitle file into cues sorted by start time, and finds the text due at a
 * given time. The bytes are decoded, line ends are unified, and one "Dialogue:" line anywhere
 * decides between the ASS parser and the one for SubRip and WebVTT. Both parsers pass their times
 * and cleaned text through AddCue, which drops unusable cues silently, so a damaged block costs
 * only itself. The lookup relies on the order that the final sort sets up.
 */
#include "app/playback/subtitle_file.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Bytes that are not valid UTF-8 make the whole text Latin-1, which has a character for every
// byte, so decoding cannot fail. A byte-order mark left in front would keep a first line such as
// "[Events]" from being recognised.
QString Decode(const QByteArray& Bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(Bytes);
  if (utf8.hasError())
    text = QString::fromLatin1(Bytes);
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  return text;
}

// "[h:]mm:ss[.,]fff" (SubRip, WebVTT) or "h:mm:ss.cc" (ASS) in seconds.
std::optional<double> ParseTime(QStringView Text) {
  const QList<QStringView> fields = Text.trimmed().split(QLatin1Char(':'));
  if (fields.size() < 2 || fields.size() > 3)
    return std::nullopt;
  double seconds = 0;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    QString field = fields[i].toString();
    const bool last = i == fields.size() - 1;
    if (last)
      field.replace(QLatin1Char(','), QLatin1Char('.'));
    if (field.isEmpty() || field.size() > 12)
      return std::nullopt;
    for (QChar c : field)
      if (!c.isDigit() && !(last && c == QLatin1Char('.')))
        return std::nullopt;
    bool ok = false;
    const double v = field.toDouble(&ok);
    // The first field may pass 59, so "90:00.0" is 5400 seconds; later fields may not.
    if (!ok || !std::isfinite(v) || (i > 0 && v >= 60))
      return std::nullopt;
    // Each field shifts the sum by 60: "01:02:03,5" goes 1, 62, 3723.5.
    seconds = seconds * 60 + v;
  }
  return seconds;
}

// Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as the text "<b>".
// "&amp;" comes last: done earlier, "&amp;lt;" would be decoded twice and end as "<".
QString PlainFromHtml(QString Text) {
  static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
  Text.remove(tag);
  Text.replace(QLatin1String("&lt;"), QLatin1String("<"));
  Text.replace(QLatin1String("&gt;"), QLatin1String(">"));
  Text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  Text.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return Text.trimmed();
}

// Removes the override blocks in braces, then turns the ASS escapes into line breaks and spaces;
// the final trim drops those left at either end.
QString PlainFromAss(QString Text) {
  static const QRegularExpression overrides(QStringLiteral("\\{[^}]*\\}"));
  Text.remove(overrides);
  Text.replace(QLatin1String("\\N"), QLatin1String("\n"));
  Text.replace(QLatin1String("\\n"), QLatin1String("\n"));
  Text.replace(QLatin1String("\\h"), QLatin1String(" "));
  return Text.trimmed();
}

// The one gate into Cues: both times must have parsed, the end must lie after the start, and the
// text must not be empty.
void AddCue(std::vector<TSubtitleCue>& Cues, std::optional<double> Start, std::optional<double> End, const QString& Text) {
  if (Start && End && *End > *Start && !Text.isEmpty())
    Cues.push_back({*Start, *End, Text});
}

// SubRip and WebVTT: a timing line "start --> end [settings]", then the
// text up to a blank line; cue numbers and identifiers before the timing
// line are ignored.
void ParseTimedBlocks(const QStringList& Lines, std::vector<TSubtitleCue>& Cues) {
  for (qsizetype i = 0; i < Lines.size(); ++i) {
    const QString& line = Lines[i];
    const qsizetype arrow = line.indexOf(QLatin1String("-->"));
    if (arrow < 0)
      continue;
    const auto start = ParseTime(QStringView(line).left(arrow));
    QStringView rest = QStringView(line).mid(arrow + 3).trimmed();
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    const auto end = ParseTime(blank < 0 ? rest : rest.left(blank));
    QStringList text;
    // Also stops at a line with an arrow, so a missing blank line does not swallow the next timing
    // line. Advancing i here keeps the outer loop from scanning the text again.
    while (i + 1 < Lines.size() && !Lines[i + 1].trimmed().isEmpty() && !Lines[i + 1].contains(QLatin1String("-->")))
      text << Lines[++i];
    AddCue(Cues, start, end, PlainFromHtml(text.join(QLatin1Char('\n'))));
  }
}

// ASS and SSA: "Dialogue:" lines whose fields follow the "Format:" line of
// the events section; the text is the last field and may hold commas.
void ParseDialogues(const QStringList& Lines, std::vector<TSubtitleCue>& Cues) {
  // The usual ASS field order, used until a "Format:" line replaces it.
  QStringList format = {QStringLiteral("layer"), QStringLiteral("start"), QStringLiteral("end"),
                        QStringLiteral("style"), QStringLiteral("name"),  QStringLiteral("marginl"),
                        QStringLiteral("marginr"), QStringLiteral("marginv"), QStringLiteral("effect"),
                        QStringLiteral("text")};
  bool events = false;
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
    if (!line.startsWith(QLatin1String("Dialogue:"), Qt::CaseInsensitive))
      continue;
    const qsizetype startAt = format.indexOf(QLatin1String("start"));
    const qsizetype endAt = format.indexOf(QLatin1String("end"));
    // With "text" last, the start and end columns are sure to lie among the fields split off
    // below, so indexing them is in range once the count matches.
    if (format.isEmpty() || format.last() != QLatin1String("text") || startAt < 0 || endAt < 0)
      continue;
    // A named copy, because the views in fields point into it.
    const QString body = line.mid(9);
    QList<QStringView> fields;
    qsizetype from = 0;
    // Splits at one comma fewer than there are columns and leaves the rest whole: with "Start,
    // End, Text", the body "0:00:01.00,0:00:02.00,Hi, you" gives two fields and the text "Hi,
    // you".
    for (qsizetype f = 0; f + 1 < format.size(); ++f) {
      const qsizetype comma = body.indexOf(QLatin1Char(','), from);
      if (comma < 0)
        break;
      fields << QStringView(body).mid(from, comma - from);
      from = comma + 1;
    }
    if (fields.size() != format.size() - 1)
      continue;
    AddCue(Cues, ParseTime(fields[startAt]), ParseTime(fields[endAt]), PlainFromAss(body.mid(from)));
  }
}

} // namespace

std::vector<TSubtitleCue> ParseSubtitleFile(const QByteArray& Bytes) {
  std::vector<TSubtitleCue> cues;
  // A file over the limit gives no cues, the same result as a file without usable ones.
  if (Bytes.size() > MaxSubtitleFileSize)
    return cues;
  QString text = Decode(Bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = text.split(QLatin1Char('\n'));
  const bool ass = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.trimmed().startsWith(QLatin1String("Dialogue:"), Qt::CaseInsensitive);
  });
  if (ass)
    ParseDialogues(lines, cues);
  else
    ParseTimedBlocks(lines, cues);
  // Stable, so cues that start together keep the file's order and are joined in it.
  std::stable_sort(cues.begin(), cues.end(), [](const TSubtitleCue& a, const TSubtitleCue& b) { return a.Start < b.Start; });
  return cues;
}

// Needs Cues sorted by Start, since it stops at the first cue that begins after Time. A cue covers
// its start but not its end: one from 1 to 2 shows at 1 and is gone at 2. Overlapping cues are
// joined by line breaks, and no cue due gives an empty string.
QString SubtitleTextAt(const std::vector<TSubtitleCue>& Cues, double Time) {
  QStringList due;
  for (const TSubtitleCue& cue : Cues) {
    if (cue.Start > Time)
      break;
    if (Time < cue.End)
      due << cue.Text;
  }
  return due.join(QLatin1Char('\n'));
}
