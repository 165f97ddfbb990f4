#include "app/playback/playlist_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringView>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Schemes of the network the player's library reads, kept as they are.
bool NetworkScheme(QStringView Scheme) {
  for (const char* s : {"http", "https", "rtsp", "rtsps", "rtmp", "rtmps", "rtmpt", "rtmpts", "rtmpe", "rtmpte", "mms",
                        "mmsh", "mmst", "rtp", "srt", "udp", "tcp", "ftp"})
    if (Scheme == QLatin1String(s))
      return true;
  return false;
}

// The player's own schemes that wrap an inner address ("buffer:http://...");
// kept when what they wrap is kept. Its "stream:" scheme names objects of
// the running program by number, which mean nothing in a file.
bool WrappingScheme(QStringView Scheme) {
  return Scheme == QLatin1String("buffer") || Scheme == QLatin1String("download");
}

// The scheme of an address in lower case ("http" of "HTTP://x"), or empty:
// letters, digits, '+', '-' and '.' from a letter up to ':', two at least
// (so that "C:\music" is no scheme).
QString SchemeOf(QStringView Text) {
  if (Text.isEmpty() || !Text[0].isLetter() || Text[0].unicode() > 0x7f)
    return {};
  for (qsizetype i = 1; i < Text.size() && i <= 32; ++i) {
    const char16_t c = Text[i].unicode();
    if (c == u':')
      return i >= 2 ? Text.left(i).toString().toLower() : QString();
    const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!alnum && c != u'+' && c != u'-' && c != u'.')
      return {};
  }
  return {};
}

TPlaylistFormat FormatOfSuffix(QStringView Name) {
  const qsizetype dot = Name.lastIndexOf(u'.');
  if (dot < 0 || Name.lastIndexOf(u'/') > dot)
    return TPlaylistFormat::None;
  const QStringView suffix = Name.mid(dot + 1);
  if (suffix.compare(QLatin1String("m3u"), Qt::CaseInsensitive) == 0)
    return TPlaylistFormat::M3U;
  if (suffix.compare(QLatin1String("m3u8"), Qt::CaseInsensitive) == 0)
    return TPlaylistFormat::M3U8;
  if (suffix.compare(QLatin1String("pls"), Qt::CaseInsensitive) == 0)
    return TPlaylistFormat::PLS;
  if (suffix.compare(QLatin1String("xspf"), Qt::CaseInsensitive) == 0)
    return TPlaylistFormat::XSPF;
  return TPlaylistFormat::None;
}

// The local path a "file:" URL names (empty when it names another host).
QString LocalPathOf(const QUrl& Url) {
  QUrl url = Url;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    url.setHost(QString());
  if (!url.host().isEmpty())
    return {};
  return url.toLocalFile();
}

// Resolves the entries of one list and keeps them within the bounds.
class TEntryReader {
public:
  TEntryReader(TPlaylist& Out, const QString& ListPath)
      : FOut(Out), FListPath(QDir::cleanPath(ListPath)), FListDir(QFileInfo(FListPath).absolutePath()) {}

  // Text is a path or address as the list writes it; Uri: a URI reference
  // (XSPF), whose relative form is percent-encoded.
  void Add(QStringView Text, QStringView Title, bool Uri) {
    const QString path = Resolve(Text.trimmed().toString(), Uri);
    if (path.isEmpty()) {
      ++FOut.Skipped;
      return;
    }
    if (FOut.Entries.size() >= MaxPlaylistEntries) {
      ++FOut.Beyond;
      return;
    }
    FOut.Entries.append({path, Title.size() > MaxPlaylistLine ? QString() : Title.trimmed().toString()});
  }

private:
  QString Resolve(const QString& Text, bool Uri) const {
    // (a name with a broken UTF-16 sequence names no file and no address)
    if (Text.isEmpty() || Text.size() > MaxPlaylistLine || Text.contains(QChar(0)) || !QStringView(Text).isValidUtf16())
      return {};
    // "buffer:download:http://..." is read as the address it wraps.
    QString scheme = SchemeOf(Text);
    QStringView inner(Text);
    bool wrapped = false;
    for (int depth = 0; depth < 4 && WrappingScheme(scheme); ++depth) {
      inner = inner.mid(inner.indexOf(u':') + 1);
      scheme = SchemeOf(inner);
      wrapped = true;
    }
    if (NetworkScheme(scheme)) {
      const QUrl url(inner.toString());
      const bool control = std::any_of(Text.cbegin(), Text.cend(), [](QChar c) { return c.unicode() < 0x20; });
      if (!url.isValid() || control)
        return {};
      const TPlaylistFormat format = FormatOfSuffix(url.path());
      // Another list is not followed; an ".m3u8" address is a stream.
      if (format != TPlaylistFormat::None && format != TPlaylistFormat::M3U8)
        return {};
      return Text;
    }
    if (wrapped)
      return {};
    QString local;
    if (scheme == QLatin1String("file")) {
      const QUrl url(Text);
      if (!url.isValid())
        return {};
      local = LocalPathOf(url);
    } else if (!scheme.isEmpty()) {
      return {};
    } else if (Uri) {
      local = LocalPathOf(QUrl::fromLocalFile(FListDir + QLatin1Char('/')).resolved(QUrl(Text)));
    } else {
      local = Text;
    }
    if (local.isEmpty() || local.contains(QChar(0)))
      return {};
    // Only "/" starts an absolute name: Qt would take ":/x" for one of its
    // resources, where the list means a folder named ":" beside it.
    local = QDir::cleanPath(local.startsWith(QLatin1Char('/')) ? local : FListDir + QLatin1Char('/') + local);
    if (local == FListPath || FormatOfSuffix(local) != TPlaylistFormat::None)
      return {}; // the list itself or another list: not followed
    return local.size() > MaxPlaylistLine ? QString() : local;
  }

  TPlaylist& FOut;
  const QString FListPath, FListDir;
};

// The text of a list: UTF-8 or UTF-16 after their byte-order mark, else
// UTF-8 (Utf8: always, invalid bytes replaced; otherwise only when the
// whole text is valid UTF-8, else Latin-1).
QString DecodeText(const QByteArray& Data, bool Utf8) {
  if (Data.startsWith("\xEF\xBB\xBF"))
    return QString::fromUtf8(Data.mid(3));
  if (Data.startsWith("\xFF\xFE") || Data.startsWith("\xFE\xFF")) {
    QStringDecoder utf16(Data.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    return utf16.decode(Data.mid(2));
  }
  if (Utf8)
    return QString::fromUtf8(Data);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(Data);
  return utf8.hasError() ? QString::fromLatin1(Data) : text;
}

// Calls Line for each line of Text ("\n", "\r\n" or "\r" ends one).
template <typename F> void ForEachLine(const QString& Text, F Line) {
  QStringView rest(Text);
  while (!rest.isEmpty()) {
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'\n' && rest[end] != u'\r')
      ++end;
    Line(rest.left(end));
    if (end < rest.size() && rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n')
      ++end;
    rest = rest.mid(std::min(end + 1, rest.size()));
  }
}

// The title of "#EXTINF:<length> <attributes>,<title>": after the first
// comma outside double quotes.
QStringView ExtinfTitle(QStringView Line) {
  bool quoted = false;
  for (qsizetype i = 8; i < Line.size(); ++i) {
    if (Line[i] == u'"')
      quoted = !quoted;
    else if (Line[i] == u',' && !quoted)
      return Line.mid(i + 1).trimmed();
  }
  return {};
}

void ParseM3U(const QString& Text, TEntryReader& Reader, TPlaylist& Out) {
  QString title;
  ForEachLine(Text, [&](QStringView Line) {
    if (Out.Stream)
      return;
    if (Line.size() > MaxPlaylistLine) {
      ++Out.Skipped;
      title.clear();
      return;
    }
    const QStringView t = Line.trimmed();
    if (t.isEmpty())
      return;
    if (t.startsWith(u'#')) {
      if (t.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive))
        title = ExtinfTitle(t).toString();
      else if (t.startsWith(QLatin1String("#EXT-X-"), Qt::CaseInsensitive))
        Out.Stream = true; // the segments of a live stream
      return;
    }
    Reader.Add(t, title, false);
    title.clear();
  });
  if (Out.Stream) {
    Out.Entries.clear();
    Out.Beyond = Out.Skipped = 0;
  }
}

// "[playlist]", then "FileN=", "TitleN=", "LengthN=", "NumberOfEntries=" and
// "Version=". The entries are the FileN keys present, in the order of N:
// NumberOfEntries is often wrong in lists found in the wild, and is not
// trusted.
void ParsePLS(const QString& Text, TEntryReader& Reader, TPlaylist& Out) {
  struct TSlot {
    QString File, Title;
  };
  QMap<qint64, TSlot> byIndex;
  bool inSection = false, sawSection = false;
  ForEachLine(Text, [&](QStringView Line) {
    if (Line.size() > MaxPlaylistLine) {
      ++Out.Skipped;
      return;
    }
    const QStringView t = Line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#'))
      return;
    if (t.startsWith(u'[')) {
      inSection = t.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0;
      sawSection = sawSection || inSection;
      return;
    }
    const qsizetype eq = t.indexOf(u'=');
    if (!inSection || eq <= 0)
      return;
    const QStringView key = t.left(eq).trimmed(), value = t.mid(eq + 1).trimmed();
    for (const char* name : {"File", "Title"}) {
      const qsizetype n = static_cast<qsizetype>(qstrlen(name));
      if (key.size() <= n || !key.startsWith(QLatin1String(name), Qt::CaseInsensitive))
        continue;
      bool ok = false;
      const qint64 index = key.mid(n).toLongLong(&ok);
      if (!ok || index < 1)
        continue;
      (n == 4 ? byIndex[index].File : byIndex[index].Title) = value.toString();
    }
  });
  if (!sawSection) {
    Out.Error = QStringLiteral("not a PLS playlist: there is no [playlist] section");
    return;
  }
  for (const TSlot& s : std::as_const(byIndex))
    if (!s.File.trimmed().isEmpty())
      Reader.Add(s.File, s.Title, false);
}

// <playlist><trackList><track><location>URI</location><title>...</title>.
// A document type declaration is refused: no entity is expanded beyond
// XML's own five and character references.
void ParseXSPF(const QByteArray& Data, TEntryReader& Reader, TPlaylist& Out) {
  QXmlStreamReader xml(Data);
  int depth = 0, trackListDepth = -1, trackDepth = -1;
  QString location, title;
  bool haveLocation = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
    case QXmlStreamReader::DTD:
      xml.raiseError(QStringLiteral("a document type declaration is not allowed"));
      break;
    case QXmlStreamReader::StartElement: {
      ++depth;
      const QStringView name = xml.name();
      if (depth == 1 && name != QLatin1String("playlist")) {
        xml.raiseError(QStringLiteral("the root element is <%1>, not <playlist>").arg(name));
      } else if (depth == 2 && name == QLatin1String("trackList")) {
        trackListDepth = depth;
      } else if (trackListDepth == 2 && depth == 3 && name == QLatin1String("track")) {
        trackDepth = depth;
        location.clear();
        title.clear();
        haveLocation = false;
      } else if (trackDepth > 0 && depth == trackDepth + 1 &&
                 (name == QLatin1String("location") || name == QLatin1String("title"))) {
        const bool isLocation = name == QLatin1String("location");
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        --depth; // readElementText consumed the end element
        if (isLocation && !haveLocation) { // the first of a track's locations
          location = text;
          haveLocation = true;
        } else if (!isLocation && title.isEmpty()) {
          title = text;
        }
      }
      break;
    }
    case QXmlStreamReader::EndElement:
      if (depth == trackDepth) {
        trackDepth = -1;
        if (haveLocation)
          Reader.Add(location, title, true);
        else
          ++Out.Skipped;
      } else if (depth == trackListDepth) {
        trackListDepth = -1;
      }
      --depth;
      break;
    default:
      break;
    }
  }
  if (xml.hasError()) { // nothing of a broken list plays
    Out.Entries.clear();
    Out.Beyond = Out.Skipped = 0;
    Out.Error = QStringLiteral("not an XSPF playlist: %1 (line %2, column %3)")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber())
                    .arg(xml.columnNumber());
  }
}

// The format the text itself announces, or Format.
TPlaylistFormat Sniffed(const QByteArray& Data, TPlaylistFormat Format) {
  QByteArray head = Data.left(64);
  if (head.startsWith("\xEF\xBB\xBF"))
    head.remove(0, 3);
  head = head.trimmed();
  if (head.startsWith("<?xml") || head.startsWith("<playlist"))
    return TPlaylistFormat::XSPF;
  if (head.toLower().startsWith("[playlist]"))
    return TPlaylistFormat::PLS;
  if (head.startsWith("#EXTM3U") && Format != TPlaylistFormat::M3U8)
    return TPlaylistFormat::M3U;
  return Format == TPlaylistFormat::None ? TPlaylistFormat::M3U : Format;
}

} // namespace

TPlaylistFormat PlaylistFormatOf(const QString& Path) {
  const QString scheme = SchemeOf(Path);
  if (scheme.isEmpty())
    return FormatOfSuffix(Path);
  if (scheme != QLatin1String("file"))
    return TPlaylistFormat::None;
  const QUrl url(Path);
  return url.isValid() ? FormatOfSuffix(url.path()) : TPlaylistFormat::None;
}

TPlaylist ParsePlaylist(const QByteArray& Data, TPlaylistFormat Format, const QString& ListPath) {
  TPlaylist out;
  TEntryReader reader(out, ListPath);
  switch (Sniffed(Data, Format)) {
  case TPlaylistFormat::None:
  case TPlaylistFormat::M3U:
    ParseM3U(DecodeText(Data, false), reader, out);
    break;
  case TPlaylistFormat::M3U8:
    ParseM3U(DecodeText(Data, true), reader, out);
    break;
  case TPlaylistFormat::PLS:
    ParsePLS(DecodeText(Data, false), reader, out);
    break;
  case TPlaylistFormat::XSPF:
    ParseXSPF(Data, reader, out);
    break;
  }
  return out;
}

TPlaylist ReadPlaylistFile(const QString& Path) {
  const QString local = SchemeOf(Path) == QLatin1String("file") ? LocalPathOf(QUrl(Path)) : Path;
  TPlaylist failed;
  const QFileInfo info(local);
  const QString tooLarge = QStringLiteral("it is larger than %1 MiB").arg(MaxPlaylistBytes / (1024 * 1024));
  if (local.isEmpty() || !info.exists()) {
    failed.Error = QStringLiteral("the file does not exist");
    return failed;
  }
  // Not a pipe or a device: their reads could wait for ever.
  if (!info.isFile()) {
    failed.Error = QStringLiteral("it is not a regular file");
    return failed;
  }
  if (info.size() > MaxPlaylistBytes) {
    failed.Error = tooLarge;
    return failed;
  }
  QFile file(local);
  if (!file.open(QIODevice::ReadOnly)) {
    failed.Error = file.errorString();
    return failed;
  }
  // The file may have grown since its size was read.
  const QByteArray data = file.read(MaxPlaylistBytes + 1);
  if (file.error() != QFileDevice::NoError)
    failed.Error = file.errorString();
  else if (data.size() > MaxPlaylistBytes)
    failed.Error = tooLarge;
  else
    return ParsePlaylist(data, FormatOfSuffix(local), info.absoluteFilePath());
  return failed;
}

QByteArray M3U8Text(const QList<TPlaylistEntry>& Entries) {
  QByteArray out = "#EXTM3U\n";
  for (const TPlaylistEntry& e : Entries) {
    const QString trimmed = e.Path.trimmed();
    if (trimmed.isEmpty())
      continue;
    const QString scheme = SchemeOf(trimmed);
    QString line;
    if (!scheme.isEmpty() && scheme != QLatin1String("file")) {
      if (trimmed.contains(u'\n') || trimmed.contains(u'\r'))
        continue; // an address cannot hold line breaks
      line = trimmed;
    } else {
      // (a local name is kept whole: blanks at its end are part of it)
      const QString named = scheme.isEmpty() ? e.Path : LocalPathOf(QUrl(trimmed));
      if (named.isEmpty())
        continue;
      const QString local = QDir::cleanPath(QFileInfo(named).absoluteFilePath());
      // A name with a line break or space around it is written as a URL;
      // one the URL does not give back whole (non-characters) is left out.
      line = local;
      if (local.contains(u'\n') || local.contains(u'\r') || local != local.trimmed()) {
        const QUrl url = QUrl::fromLocalFile(local);
        if (LocalPathOf(QUrl(QString::fromLatin1(url.toEncoded()))) != local)
          continue;
        line = QString::fromLatin1(url.toEncoded());
      }
    }
    QString title = e.Title;
    title.replace(u'\r', u' ').replace(u'\n', u' ');
    title = title.trimmed();
    if (!title.isEmpty())
      out += "#EXTINF:-1," + title.toUtf8() + '\n';
    out += line.toUtf8() + '\n';
  }
  return out;
}

QString WritePlaylistFile(const QString& Path, const QList<TPlaylistEntry>& Entries) {
  QSaveFile file(Path);
  if (!file.open(QIODevice::WriteOnly))
    return file.errorString();
  const QByteArray text = M3U8Text(Entries);
  if (file.write(text) != text.size() || !file.commit())
    return file.errorString();
  return {};
}
