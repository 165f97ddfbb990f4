/*
 * Turns a chosen name into a file name with an extension and writes a picture there through a
 * temporary file.
 */
#include "app/capture/picture_files.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

QString SnapshotFileName(const QString& Chosen) {
  // "shot" becomes "shot.jpg", but "shot.v2" counts as having the extension "v2" and stays.
  return QFileInfo(Chosen).suffix().isEmpty() ? Chosen + QStringLiteral(".jpg") : Chosen;
}

QString WritePicture(const QImage& Picture, const QString& File) {
  if (Picture.isNull())
    return QStringLiteral("There is no picture to write to %1.").arg(File);
  // Lower case, as Qt lists its formats: "A.JPG" gives "jpg".
  const QByteArray format = QFileInfo(File).suffix().toLower().toLatin1();
  if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
    return QStringLiteral("%1: pictures cannot be written in the format \"%2\".").arg(File, QString::fromLatin1(format));
  QSaveFile out(File);
  if (!out.open(QIODevice::WriteOnly))
    return QStringLiteral("%1 cannot be written: %2").arg(File, out.errorString());
  QImageWriter writer(&out, format);
  // Neither format keeps transparency: the picture goes as plain RGB.
  if (!writer.write(Picture.convertToFormat(QImage::Format_RGB32))) {
    // Drops the temporary data; the file under the real name is untouched until commit.
    out.cancelWriting();
    return QStringLiteral("%1 cannot be written: %2").arg(File, writer.errorString());
  }
  if (!out.commit())
    return QStringLiteral("%1 cannot be written: %2").arg(File, out.errorString());
  return {};
}
