/*
 * Makes a screenshot's file name from a template and writes the picture under the first free name.
 * ScreenshotBaseName fills in the medium's name, its time and the date, then cleans and shortens
 * the result; WriteScreenshot takes such a base name, numbers it as needed and encodes the
 * picture. The functions share no state: the outcome, a file or an error text, goes back in the
 * returned value.
 */
#include "app/capture/screenshot_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

namespace {

// A base name this long in UTF-8 leaves room for " (9999).jpg" within the
// 255 bytes file systems allow.
constexpr int MaxBaseBytes = 200;
// Names tried before giving up on a folder full of one name's screenshots.
constexpr int MaxNumbered = 9999;

// A dot in first place starts a name rather than an extension, so ".film" stays whole.
QString WithoutExtension(const QString& Name) {
  const int dot = Name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? Name.left(dot) : Name;
}

bool Unsafe(QChar C) {
  switch (C.unicode()) {
  case u'/':
  case u'\\':
  case u':':
  case u'*':
  case u'?':
  case u'"':
  case u'<':
  case u'>':
  case u'|': return true;
  default: return C.category() == QChar::Other_Control;
  }
}

// Spaces at either end and dots in front (a hidden file) go.
QString Trimmed(QString Name) {
  // The loop takes dots and spaces in any mix, so " . .a " ends as "a".
  Name = Name.trimmed();
  qsizetype lead = 0;
  while (lead < Name.size() && (Name[lead] == QLatin1Char('.') || Name[lead].isSpace()))
    ++lead;
  return Name.mid(lead);
}

// The limit counts UTF-8 bytes while chop removes UTF-16 units, so the size is measured again
// after each cut: 150 letters "é" are 300 bytes and are cut to 100 letters for a limit of 200.
// When the low half of a surrogate pair goes, its high half goes too, so no half character is
// left.
QString CutToBytes(QString Name, int Bytes) {
  while (Name.toUtf8().size() > Bytes) {
    Name.chop(1);
    if (!Name.isEmpty() && Name.back().isHighSurrogate())
      Name.chop(1);
  }
  return Name;
}

} // namespace

QString ScreenshotFormatName(TScreenshotFormat Format) {
  return Format == TScreenshotFormat::Jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG");
}

std::optional<TScreenshotFormat> ScreenshotFormatNamed(const QString& Name) {
  const QString name = Name.trimmed().toLower();
  if (name == QLatin1String("png"))
    return TScreenshotFormat::Png;
  if (name == QLatin1String("jpeg") || name == QLatin1String("jpg"))
    return TScreenshotFormat::Jpeg;
  return std::nullopt;
}

QString ScreenshotSuffix(TScreenshotFormat Format) {
  return Format == TScreenshotFormat::Jpeg ? QStringLiteral("jpg") : QStringLiteral("png");
}

QString DefaultScreenshotFolder() {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty())
    pictures = QDir::homePath() + QStringLiteral("/Pictures");
  return QDir(pictures).filePath(QStringLiteral("Quillon"));
}

QString MediumTimeText(double Seconds) {
  // Must come before the rounding, since llround has no defined result for NaN or infinity.
  if (!std::isfinite(Seconds) || Seconds < 0)
    Seconds = 0;
  // Rounding once, before the split, lets a carry run through all fields: 59.9996 s is 60000 ms
  // and gives "0-01-00.000", not a seconds field of 60.
  const long long ms = std::llround(Seconds * 1000);
  return QStringLiteral("%1-%2-%3.%4")
      .arg(ms / 3600000)
      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString MediumBaseName(const QString& MediumPath) {
  if (MediumPath.contains(QLatin1String("://"))) {
    const QUrl url(MediumPath);
    const QString path = url.path();
    const QString name = WithoutExtension(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    return name.isEmpty() ? url.host() : name;
  }
  return WithoutExtension(MediumPath.mid(MediumPath.lastIndexOf(QLatin1Char('/')) + 1));
}

QString FileNameSafe(const QString& Text) {
  QString safe;
  safe.reserve(Text.size());
  for (const QChar c : Text)
    if (!Unsafe(c))
      safe += c;
  return safe;
}

QString ScreenshotBaseName(const QString& Template, const QString& MediumPath, double Seconds, const QDateTime& Now) {
  QString name;
  for (qsizetype i = 0; i < Template.size(); ++i) {
    // A "%" at the very end, or before a letter not listed, falls through and is kept as text.
    // Filled-in values are not scanned again, so a medium called "%t" keeps that name.
    if (Template[i] == QLatin1Char('%') && i + 1 < Template.size()) {
      switch (Template[i + 1].unicode()) {
      case u'n': name += MediumBaseName(MediumPath); ++i; continue;
      case u't': name += MediumTimeText(Seconds); ++i; continue;
      case u'd': name += Now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")); ++i; continue;
      case u'%': name += QLatin1Char('%'); ++i; continue;
      default: break;
      }
    }
    name += Template[i];
  }
  // Cleaning runs over the filled-in text, so a "/" in the template makes no subfolder: "a/b"
  // gives "ab". The second trim removes a space that the cut may have left at the end.
  name = Trimmed(CutToBytes(Trimmed(FileNameSafe(name)), MaxBaseBytes));
  return name.isEmpty() ? QStringLiteral("screenshot") : name;
}

QString NumberedFileName(const QString& Base, const QString& Suffix, int N) {
  return N <= 1 ? QStringLiteral("%1.%2").arg(Base, Suffix) : QStringLiteral("%1 (%2).%3").arg(Base).arg(N).arg(Suffix);
}

TScreenshotWritten WriteScreenshot(const QImage& Picture, QSize Size, QString Folder, const QString& Base,
                                   TScreenshotFormat Format) {
  if (Picture.isNull())
    return {{}, QStringLiteral("There is no picture to save.")};
  if (Folder.isEmpty())
    Folder = DefaultScreenshotFolder();
  if (!QDir().mkpath(Folder))
    return {{}, QStringLiteral("The folder %1 cannot be made.").arg(QDir::toNativeSeparators(Folder))};
  // Neither format keeps transparency: the picture goes as plain RGB.
  QImage picture = Picture.convertToFormat(QImage::Format_RGB888);
  // Stretched to exactly Size, whatever the shape: 720x576 with a Size of 1024x576 becomes 1024
  // wide and keeps its height.
  if (Size.isValid() && !Size.isEmpty() && Size != picture.size())
    picture = picture.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  // The file is made new (O_EXCL): a name taken meanwhile is never
  // written over, the next number is tried instead.
  const QDir dir(Folder);
  const QString suffix = ScreenshotSuffix(Format);
  QFile file;
  for (int n = 1;; ++n) {
    if (n > MaxNumbered)
      return {{}, QStringLiteral("%1 holds too many screenshots named %2.").arg(QDir::toNativeSeparators(Folder), Base)};
    file.setFileName(dir.filePath(NumberedFileName(Base, suffix, n)));
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      break;
    // Tells a taken name from a real failure. Without this, a folder that refuses writing would be
    // tried 9999 times. A link whose target is gone does not "exist" but still blocks the new
    // file, so links are asked for separately.
    const QFileInfo taken(file.fileName());
    if (!taken.exists() && !taken.isSymLink())
      return {{}, QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString())};
  }
  QImageWriter writer(&file, Format == TScreenshotFormat::Jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("png"));
  if (Format == TScreenshotFormat::Jpeg)
    writer.setQuality(90);
  bool written = writer.write(picture);
  QString why = written ? QString() : writer.errorString();
  file.close();
  // Closing flushes what is still buffered, so a full disk may show only here, after the encoder
  // has reported success.
  if (written && file.error() != QFileDevice::NoError) {
    written = false;
    why = file.errorString();
  }
  if (!written) {
    // The file was created by this call, so removing it cannot take an older screenshot. The
    // reason is already held in why, as remove can change the file's error.
    file.remove();
    return {{}, QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(file.fileName()), why)};
  }
  return {file.fileName(), {}};
}
